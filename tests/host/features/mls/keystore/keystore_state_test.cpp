/*
 * Follows state blobs through save and load and looks at the raw files in between, to check that
 * what reaches the disk is sealed with a key kept in the secret store. The fixture tests save
 * under the lock, then read, damage or rename the file directly, or remove or replace the key, and
 * load again. That key outlives a single test, so a test that plants a bad one has to clear it.
 * The last test calls seal and unseal directly with fixed keys and needs no store.
 */
#include <gtest/gtest.h>

#include "host/features/mls/keystore/seal.hpp"
#include "host/features/mls/keystore/seal_key.hpp"
#include "host/base/secrets/service.hpp"
#include "host/base/secrets/store.hpp"
#include "keystore_support.hpp"

namespace {

namespace fs = std::filesystem;

namespace ks = tv::host::keystore;
namespace secrets = tv::host::secrets;
using tv::test::KeystoreTest;

// Names the same item the store uses for its key, so the tests can read, remove or plant the key
// without going through the store.
const secrets::ItemRef kSealKeyItem{ks::kSealKeySchema, ks::kSealKeyAttribute, ks::kSealKeyAttributeValue};

// The prefix is nine characters and is never cut, so n = 1 still gives nine; above that, digits
// pad the text to exactly n. The word "state" in the prefix is what the tests search for in files
// and error texts. The bracket is never closed, so the blob has to be handled as plain bytes.
std::string blob_text(std::size_t n) {
    std::string s = "[\"state\",";
    while (s.size() < n) s += static_cast<char>('0' + s.size() % 10);
    return s;
}

TEST_F(KeystoreTest, AbsentEmptyAndSavedStatesAreDistinct) {
    // An ASSERT inside the lambda leaves only the lambda, not the test, so code after locked()
    // still runs when one fails.
    locked([&](Session& s) {
        auto absent = s.load_state("acct");
        ASSERT_TRUE(absent) << absent.error().text();
        EXPECT_EQ(*absent, std::nullopt);  // no file: no bytes at all

        ASSERT_TRUE(s.save_state("acct", {}));
        EXPECT_EQ(tv::test::slurp(file("keystore-acct.bin")), "");  // empty blob: empty, unsealed file
        auto empty = s.load_state("acct");
        // The outer result tells whether loading worked and the inner optional whether a file was
        // there; an empty blob has to count as present.
        ASSERT_TRUE(empty && *empty);
        EXPECT_TRUE((*empty)->empty());

        for (std::size_t size : {1u, 100u, 1u << 20}) {
            const auto blob = tv::to_bytes(blob_text(size));
            ASSERT_TRUE(s.save_state("acct", blob));
            const std::string on_disk = tv::test::slurp(file("keystore-acct.bin"));
            // Text starting with '[' is how an unsealed file looks, and such a file loads as it
            // is, so sealed output must begin differently.
            EXPECT_NE(on_disk[0], '[');
            EXPECT_TRUE(on_disk.starts_with(ks::kSealMagic));
            EXPECT_EQ(on_disk.find("state"), std::string::npos) << "blob visible at rest";
            auto loaded = s.load_state("acct");
            ASSERT_TRUE(loaded && *loaded) << (loaded ? "absent" : loaded.error().text());
            EXPECT_EQ(**loaded, blob);
        }
        EXPECT_EQ(s.load_state("other").value(), std::nullopt);
    });
    // Only the keystore file: no temporary files remain after the saves.
    EXPECT_EQ(tv::test::names_in(folder()), std::vector<std::string>{"keystore-acct.bin"});
    EXPECT_EQ(tv::test::mode_of(file("keystore-acct.bin")), 0600u);
}

TEST_F(KeystoreTest, UnsealedFileOfAnEarlierReleaseLoadsAsIsAndIsSealedOnSave) {
    const std::string legacy = R"([["a2V5","dmFsdWU="]])";
    // Written straight to the disk, so no sealing key is involved until the save below.
    tv::test::spit(file("keystore-acct.bin"), legacy);
    locked([&](Session& s) {
        auto loaded = s.load_state("acct");
        ASSERT_TRUE(loaded && *loaded);
        EXPECT_EQ(tv::to_string(**loaded), legacy);
        EXPECT_EQ(tv::test::slurp(file("keystore-acct.bin")), legacy);  // reading changes nothing

        ASSERT_TRUE(s.save_state("acct", **loaded));
        const std::string on_disk = tv::test::slurp(file("keystore-acct.bin"));
        EXPECT_NE(on_disk[0], '[');
        EXPECT_NE(on_disk, legacy);
        EXPECT_EQ(tv::to_string(s.load_state("acct").value().value()), legacy);
    });
}

TEST_F(KeystoreTest, DamagedSealedFilesFailToLoadAndStayUnchanged) {
    const auto blob = tv::to_bytes(blob_text(500));
    std::string sealed;
    locked([&](Session& s) {
        ASSERT_TRUE(s.save_state("acct", blob));
        sealed = tv::test::slurp(file("keystore-acct.bin"));
    });
    // Stops the test if the save above failed and left sealed empty. The cases below also need the
    // length: they change fixed positions and cut 20 bytes off the end.
    ASSERT_GT(sealed.size(), 40u);
    struct Case {
        const char* what;
        std::string content;
    };
    // Flips the lowest bit of one byte in a fresh copy, so the cases do not build on each other.
    auto flipped = [&](std::size_t at) {
        std::string s = sealed;
        s[at] = static_cast<char>(s[at] ^ 0x01);
        return s;
    };
    // A sealed file is the magic, the nonce, the ciphertext and the tag, in that order. Byte 3
    // therefore lies in the magic, byte 6 in the nonce, the middle of this 500-byte blob's file in
    // the ciphertext and the last byte in the tag. Damage to any of them must end in an error, not
    // in an altered blob.
    const Case cases[] = {
        {"flipped nonce bit", flipped(6)},
        {"flipped ciphertext bit", flipped(sealed.size() / 2)},
        {"flipped tag bit", flipped(sealed.size() - 1)},
        {"changed magic", flipped(3)},
        {"truncated", sealed.substr(0, sealed.size() - 20)},
        {"magic only", std::string(ks::kSealMagic)},
        {"extended", sealed + "x"},
        {"foreign bytes", "\x01\x02 not a keystore"},
    };
    for (const auto& c : cases) {
        tv::test::spit(file("keystore-acct.bin"), c.content);
        locked([&](Session& s) {
            auto r = s.load_state("acct");
            ASSERT_FALSE(r) << c.what;
            EXPECT_TRUE(r.error().text().starts_with("unseal " + file("keystore-acct.bin").string() + ": "))
                << r.error().text();
            EXPECT_EQ(r.error().text().find("state"), std::string::npos) << "blob leaked into " << r.error().text();
        });
        // A failed load must not rewrite or remove the file; its bytes stay exactly as they were
        // found.
        EXPECT_EQ(tv::test::slurp(file("keystore-acct.bin")), c.content) << c.what;
    }
}

TEST_F(KeystoreTest, SealingKeyIsKeptUnderItsOwnSchemaOutOfThePagesReach) {
    locked([&](Session& s) { ASSERT_TRUE(s.save_state("acct", tv::as_bytes("[1]"))); });
    auto key = secrets::lookup(kSealKeyItem);
    ASSERT_TRUE(key && *key) << "sealing key not in the keyring";
    EXPECT_EQ((*key)->size(), ks::kSealKeyBytes);
    // The page's secret store cannot see it under any plausible key.
    for (const char* k : {"state-sealing-key", "purpose", "keystore", ""}) {
        EXPECT_TRUE(secrets::get(k).error().is(secrets::kNotFound)) << k;
        // Unlike get, page_get reports a missing item as success with an empty text.
        EXPECT_EQ(secrets::page_get(k).value(), "");
    }
    // Later saves reuse the key rather than replacing it.
    locked([&](Session& s) { ASSERT_TRUE(s.save_state("acct", tv::as_bytes("[2]"))); });
    EXPECT_EQ(secrets::lookup(kSealKeyItem).value(), *key);
}

TEST_F(KeystoreTest, LosingTheSealingKeyMakesSealedFilesUnreadableNotCorrupt) {
    locked([&](Session& s) { ASSERT_TRUE(s.save_state("acct", tv::as_bytes("[\"old\"]"))); });
    const std::string sealed = tv::test::slurp(file("keystore-acct.bin"));
    ASSERT_TRUE(secrets::clear(kSealKeyItem));
    locked([&](Session& s) {
        auto r = s.load_state("acct");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(),
                  "unseal " + file("keystore-acct.bin").string() + ": no sealing key in the secret store");
        // A new key is made on the next save; the old file stays unreadable
        // and untouched until then.
        ASSERT_TRUE(s.save_state("other", tv::as_bytes("[\"new\"]")));
        EXPECT_EQ(tv::to_string(s.load_state("other").value().value()), "[\"new\"]");
        // A key exists again by now, but not the one this file was sealed with, so the load still
        // fails.
        EXPECT_FALSE(s.load_state("acct"));
    });
    EXPECT_EQ(tv::test::slurp(file("keystore-acct.bin")), sealed);
}

TEST_F(KeystoreTest, ASealingKeyOfTheWrongLengthIsRefused) {
    // The five bytes of "short" do not match the expected key length. The save has to stop there,
    // before any file is written.
    ASSERT_TRUE(secrets::store(kSealKeyItem, "bad", tv::as_bytes("short"), "application/octet-stream"));
    locked([&](Session& s) {
        auto r = s.save_state("acct", tv::as_bytes("[1]"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "keystore: sealing key in the secret store has the wrong length");
    });
    EXPECT_FALSE(fs::exists(file("keystore-acct.bin")));
    // The bad key would otherwise stay in the keyring and make the saves of later tests fail.
    ASSERT_TRUE(secrets::clear(kSealKeyItem));
}

TEST_F(KeystoreTest, FilesMoveBetweenNamespacesAndStillOpen) {
    // Sealing does not bind a file to its name: claiming the older layout
    // renames files without opening them.
    locked([&](Session& s) { ASSERT_TRUE(s.save_state(".", tv::as_bytes("[\"legacy\"]"))); });
    // The namespace "." has an empty file name part, so its state was saved as keystore.bin; the
    // rename alone hands it to "acct".
    fs::rename(file("keystore.bin"), file("keystore-acct.bin"));
    locked([&](Session& s) { EXPECT_EQ(tv::to_string(s.load_state("acct").value().value()), "[\"legacy\"]"); });
}

TEST(KeystoreSeal, SealingIsRandomisedAndBoundToTheKey) {
    const tv::Bytes key(ks::kSealKeyBytes, 0x42);
    // Differs from the first key in one bit of each byte, and that must be enough for unseal to
    // refuse.
    const tv::Bytes other(ks::kSealKeyBytes, 0x43);
    const auto blob = tv::to_bytes("[\"same blob\"]");
    auto a = ks::seal(key, blob);
    auto b = ks::seal(key, blob);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);  // fresh nonce per seal
    EXPECT_EQ(ks::unseal(key, *a).value(), blob);
    EXPECT_FALSE(ks::unseal(other, *a));
    EXPECT_FALSE(ks::seal(tv::Bytes(16, 1), blob));
}

}  // namespace
