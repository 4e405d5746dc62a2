/*
 * Checks the identity record at two levels: the JSON text made and parsed by the encode and decode
 * functions, and the per-namespace file that a session saves and loads. The plain tests need no
 * folder, while the fixture tests write good, unusable or unreadable files and load them through a
 * session. Together they separate three outcomes of a load: a record, no record, and an error.
 */
#include <gtest/gtest.h>

#include "host/features/mls/keystore/identity_record.hpp"
#include "keystore_support.hpp"

namespace {

namespace fs = std::filesystem;

namespace ks = tv::host::keystore;
using tv::test::KeystoreTest;

const ks::IdentityRecord kRecord{"device-1", "Y3JlZGVudGlhbA==", "c2lnbmF0dXJl", 1};

TEST(KeystoreIdentityRecord, EncodesCompactlyInFixedOrder) {
    // The exact text is compared, so a change in field order or spacing fails here even if the
    // record would still decode.
    EXPECT_EQ(ks::encode_identity_record(kRecord),
              R"({"deviceId":"device-1","credential":"Y3JlZGVudGlhbA==","signaturePublicKey":"c2lnbmF0dXJl","ciphersuite":1})");
    EXPECT_EQ(ks::decode_identity_record(ks::encode_identity_record(kRecord)), kRecord);
}

TEST(KeystoreIdentityRecord, OnlyCompleteRecordsDecode) {
    struct Case {
        const char* text;
        bool usable;
    };
    // The three text fields must be present, be strings and not be empty. The ciphersuite is
    // optional but must be an integer when given, so 0 passes while 1.5 and "one" do not. Key
    // order and unknown keys do not matter, but text after the closing brace does.
    const Case cases[] = {
        {R"({"ciphersuite":0,"signaturePublicKey":"s","credential":"c","deviceId":"d"})", true},
        {R"({"deviceId":"d","credential":"c","signaturePublicKey":"s"})", true},  // ciphersuite may be absent
        {R"({"deviceId":"d","credential":"c","signaturePublicKey":"s","extra":[1,2]})", true},
        {R"({"deviceId":"d","credential":"","signaturePublicKey":"s","ciphersuite":1})", false},
        {R"({"deviceId":"d","credential":"c","ciphersuite":1})", false},
        {R"({"deviceId":"","credential":"c","signaturePublicKey":"s"})", false},
        {R"({"deviceId":7,"credential":"c","signaturePublicKey":"s"})", false},
        {R"({"deviceId":"d","credential":"c","signaturePublicKey":"s","ciphersuite":"one"})", false},
        {R"({"deviceId":"d","credential":"c","signaturePublicKey":"s","ciphersuite":1.5})", false},
        {R"(["d","c","s",1])", false},
        {"not json", false},
        {"", false},
        {R"({"deviceId":"d","credential":"c","signaturePublicKey":"s"} trailing)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ks::decode_identity_record(c.text).has_value(), c.usable) << c.text;
    }
    // An absent ciphersuite reads as 0, so a decoded record cannot tell it from an explicit 0.
    EXPECT_EQ(ks::decode_identity_record(R"({"deviceId":"d","credential":"c","signaturePublicKey":"s"})")->ciphersuite,
              0);
}

TEST_F(KeystoreTest, IdentityRecordIsSavedPerNamespaceAndUnusableFilesReadAsNone) {
    locked([&](Session& s) {
        // A file that does not exist is a successful load holding no record, not an error.
        EXPECT_EQ(s.load_identity_record("work account").value(), std::nullopt);
        ASSERT_TRUE(s.save_identity_record("work account", kRecord));
        EXPECT_EQ(s.load_identity_record("work account").value(), kRecord);
        // The space becomes an underscore in the file name, and the file holds the encoded JSON as
        // it is, unsealed.
        EXPECT_EQ(tv::test::slurp(file("identity-work_account.json")), ks::encode_identity_record(kRecord));
        // Another namespace is another file.
        EXPECT_EQ(s.load_identity_record("home").value(), std::nullopt);

        tv::test::spit(file("identity-home.json"), R"({"deviceId":"d","credential":"","signaturePublicKey":"s"})");
        auto r = s.load_identity_record("home");
        // Success is checked apart from the value, because an unusable record must read as none
        // and not as a failed load.
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, std::nullopt);
        tv::test::spit(file("identity-home.json"), "{not json");
        EXPECT_EQ(s.load_identity_record("home").value(), std::nullopt);
    });
}

TEST_F(KeystoreTest, IdentityReadErrorsOtherThanAbsenceFail) {
    // A folder under the record's name exists but cannot be read as a file, which makes the load
    // fail for a reason other than absence.
    fs::create_directory(file("identity-x.json"));
    locked([&](Session& s) {
        auto r = s.load_identity_record("x");
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find(file("identity-x.json").string()), std::string::npos) << r.error().text();
    });
}

}  // namespace
