// The signer record in the keystore and create_identity's effect on it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent/dispatch.hpp"
#include "agent/errors.hpp"
#include "agent/signer.hpp"
#include "agent/state.hpp"
#include "common/base64.hpp"

namespace tv::agent {
namespace {

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Writes bytes as a JSON array without spaces: {1, 2, 255} becomes "[1,2,255]", and no bytes give
// "[]". The records are compared as text, so spacing matters.
std::string decimal_list(ByteView b) {
    std::string s = "[";
    for (std::size_t i = 0; i < b.size(); ++i) s += (i ? "," : "") + std::to_string(b[i]);
    return s + "]";
}

// Pins the stored bytes, field order included, so that a change to the format shows up here even
// if the code could still read back its own output.
TEST(Signer, RecordLayoutIsExact) {
    auto signer = generate_signer();
    ASSERT_TRUE(signer);
    mls::MemoryStorage store;
    store_signer(store, *signer);
    ASSERT_EQ(store.size(), 1u);
    store.for_each([&](const Bytes& key, const Bytes& value) {
        // The explicit length of 2 is needed because the suffix starts with a NUL, where an
        // ordinary literal conversion would stop.
        EXPECT_EQ(text_of(key), "SignatureKeyPair{\"value\":" + decimal_list(signer->public_key()) + "}" +
                                    std::string("\x00\x01", 2));
        EXPECT_EQ(text_of(value), "{\"private\":" + decimal_list(signer->seed()) +
                                      ",\"public\":" + decimal_list(signer->public_key()) +
                                      ",\"signature_scheme\":\"ED25519\"}");
    });
    auto loaded = load_signer(store, signer->public_key());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(std::ranges::equal(loaded->seed(), signer->seed()));
}

// A key that is one byte short, one that differs in a single bit and an empty one must all give
// the same "not found" error, not a parsing failure.
TEST(Signer, WrongLengthOrUnknownKeyFindsNoSigner) {
    auto signer = generate_signer();
    ASSERT_TRUE(signer);
    mls::MemoryStorage store;
    store_signer(store, *signer);
    const Bytes full(signer->public_key().begin(), signer->public_key().end());
    const Bytes short_key(full.begin(), full.end() - 1);
    Bytes other = full;
    other[0] ^= 1;
    for (const Bytes& key : {short_key, other, Bytes{}}) {
        auto r = load_signer(store, key);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(kSignerNotFound)) << r.error().text();
    }
}

// Each record is filed under a's own storage key, so the lookup finds it and the failure has to
// come from its content.
TEST(Signer, UnusableRecordsFailWithoutAState) {
    auto a = generate_signer();
    auto b = generate_signer();
    ASSERT_TRUE(a && b);
    const auto key = signer_storage_key(a->public_key());
    const std::string pub = decimal_list(a->public_key());
    // The second record's private value has the public key's length, leaving the scheme name as
    // its plain defect; the third has the right scheme but a two-byte seed.
    const std::string records[] = {
        "not json",
        "{\"private\":" + pub + ",\"public\":" + pub + ",\"signature_scheme\":\"ECDSA\"}",
        "{\"private\":[1,2],\"public\":" + pub + ",\"signature_scheme\":\"ED25519\"}",
        // seed of b stored with a's public key: the halves do not belong together
        "{\"private\":" + decimal_list(b->seed()) + ",\"public\":" + pub + ",\"signature_scheme\":\"ED25519\"}",
        // b's whole pair under a's key
        text_of(signer_record(*b)),
    };
    for (const auto& record : records) {
        SCOPED_TRACE(record);
        mls::MemoryStorage store;
        store.put(key, Bytes(record.begin(), record.end()));
        auto r = load_signer(store, a->public_key());
        ASSERT_FALSE(r);
        // Only the prefix is compared, since the records fail for different reasons.
        EXPECT_TRUE(r.error().text().starts_with(kKeystorePrefix)) << r.error().text();
    }
}

// The second run starts from the state the first returned, and must add its signer beside the
// existing one.
TEST(CreateIdentity, SecondRunAddsASecondSigner) {
    // The state goes into the JSON text unescaped, which works because base64 has no quotes or
    // backslashes.
    auto run = [](const std::string& prev) {
        const std::string reply = handle_request(R"({"op":"create_identity","device_id":"dev","prev_state":")" +
                                                 prev + "\"}");
        return nlohmann::json::parse(reply);
    };
    const auto first = run("");
    ASSERT_TRUE(first.value("ok", false)) << first.dump();
    const auto second = run(first["result"]["state"]);
    ASSERT_TRUE(second.value("ok", false)) << second.dump();

    const auto key1 = *base64::decode(first["result"]["signature_public_key"].get<std::string>());
    const auto key2 = *base64::decode(second["result"]["signature_public_key"].get<std::string>());
    EXPECT_NE(key1, key2);

    Bytes backing;
    mls::MemoryStorage store;
    ASSERT_TRUE(load_state(*base64::decode(second["result"]["state"].get<std::string>()), store, backing));
    // Two records mean the first signer was neither replaced nor dropped.
    EXPECT_EQ(store.size(), 2u);
    store.for_each([](const Bytes& key, const Bytes&) {
        // rfind with position 0 tests for a prefix; together with the last two bytes this checks
        // the key layout without knowing the public key.
        EXPECT_EQ(text_of(key).rfind("SignatureKeyPair", 0), 0u);
        EXPECT_EQ(key[key.size() - 2], 0x00);
        EXPECT_EQ(key[key.size() - 1], 0x01);
    });
    // Both signers must also load by their own public key, not merely be present as records.
    EXPECT_TRUE(load_signer(store, key1));
    EXPECT_TRUE(load_signer(store, key2));
}

}  // namespace
}  // namespace tv::agent
