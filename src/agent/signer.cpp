/*
 * Creates Ed25519 key pairs and moves them in and out of the keystore as JSON text. Storing
 * derives the entry's key from the public key and writes the record; loading derives the same key,
 * parses the record and then checks it twice, seed against stored public key and stored public key
 * against the requested one. The seed passes through several temporary buffers on the way, so the
 * order of wipes and returns matters in these functions.
 */
#include "agent/signer.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <openssl/evp.h>

#include "agent/errors.hpp"
#include "common/strict_json.hpp"

namespace tv::agent {
namespace {

constexpr std::string_view kLabel = "SignatureKeyPair";
constexpr std::string_view kScheme = "ED25519";

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The bytes 1, 20 and 255 become [1,20,255], without spaces; the text is part of the storage key,
// so another spelling would miss existing entries.
void append_decimal_array(std::string& out, ByteView bytes) {
    out.push_back('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.push_back(',');
        out.append(std::to_string(bytes[i]));
    }
    out.push_back(']');
}

Result<std::array<std::uint8_t, kEd25519KeySize>> key_array(const nlohmann::json& record, const char* name) {
    auto it = record.find(name);
    if (it == record.end()) return fail(std::string("missing \"") + name + "\"");
    if (!it->is_array() || it->size() != kEd25519KeySize) {
        return fail(std::string("\"") + name + "\" is not an array of " + std::to_string(kEd25519KeySize) + " bytes");
    }
    std::array<std::uint8_t, kEd25519KeySize> out{};
    for (std::size_t i = 0; i < kEd25519KeySize; ++i) {
        const auto& v = (*it)[i];
        // Negative and fractional numbers are not unsigned and fail here. The range is tested on
        // the 64-bit value, before the cast could turn 256 into 0.
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
            return fail(std::string("\"") + name + "\" holds a value that is not a byte");
        }
        out[i] = static_cast<std::uint8_t>(v.get<std::uint64_t>());
    }
    return out;
}

Result<std::array<std::uint8_t, kEd25519KeySize>> public_key_of(const Pkey& key) {
    std::array<std::uint8_t, kEd25519KeySize> pub{};
    std::size_t len = pub.size();
    // len goes in as the buffer's size and comes back as the bytes written, so a shorter key is
    // refused too.
    if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) {
        return fail("cannot read the Ed25519 public key");
    }
    return pub;
}

}  // namespace

Result<SignerKeyPair> generate_signer() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return fail("Ed25519 key generation failed");
    std::array<std::uint8_t, kEd25519KeySize> seed{};
    std::size_t len = seed.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &len) != 1 || len != seed.size()) {
        secure_wipe(seed.data(), seed.size());
        return fail("cannot read the Ed25519 private key");
    }
    auto pub = public_key_of(key);
    // The pair is built before pub is checked so that the local seed is wiped on both outcomes.
    // The all-zero public key only fills the slot: when pub failed, the next check returns the
    // error instead of the pair.
    SignerKeyPair pair(seed, pub ? *pub : std::array<std::uint8_t, kEd25519KeySize>{});
    secure_wipe(seed.data(), seed.size());
    if (!pub) return std::unexpected(std::move(pub.error()));
    return pair;
}

Bytes signer_storage_key(ByteView public_key) {
    std::string id = "{\"value\":";
    // Up to three digits and a comma per byte, plus brackets and brace: 9 + 4 * 32 + 2 = 139
    // characters at most for a 32-byte key.
    id.reserve(id.size() + 4 * public_key.size() + 2);
    append_decimal_array(id, public_key);
    id.push_back('}');
    return mls::storage_key(kLabel, id);
}

Bytes signer_record(const SignerKeyPair& signer) {
    std::string text = "{\"private\":";
    // Room for the whole record, at most 309 characters against 320 reserved. Growing midway would
    // free a buffer holding seed text that the wipe below never reaches.
    text.reserve(2 * 4 * kEd25519KeySize + 64);
    append_decimal_array(text, signer.seed());
    text.append(",\"public\":");
    append_decimal_array(text, signer.public_key());
    text.append(",\"signature_scheme\":\"");
    text.append(kScheme);
    text.append("\"}");
    Bytes out(text.begin(), text.end());
    secure_wipe(text.data(), text.size());
    return out;
}

Result<SignerKeyPair> parse_signer_record(ByteView record) {
    const std::string_view text(reinterpret_cast<const char*>(record.data()), record.size());
    TV_TRY(doc, json::read_strict(text));
    if (!doc->is_object()) return fail("signer record is not an object");
    auto scheme = doc->find("signature_scheme");
    if (scheme == doc->end() || !scheme->is_string() || scheme->get_ref<const std::string&>() != kScheme) {
        return fail("signer record is not an ED25519 key pair");
    }
    TV_TRY(seed, key_array(*doc, "private"));
    TV_TRY(pub, key_array(*doc, "public"));
    // Wipe the DOM's copy of the seed before it is freed.
    for (auto& v : (*doc)["private"]) v = 0;

    // A record whose halves do not belong together would sign with one key
    // while the group believes another; refuse it here.
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), seed->size()));
    // Copying the seed into the pair first lets the loose copy be wiped ahead of the returns
    // below; if one of them is taken, the pair's destructor wipes the other.
    SignerKeyPair pair(*seed, *pub);
    secure_wipe(seed->data(), seed->size());
    if (!key) return fail("signer record holds an unusable private key");
    TV_TRY(derived, public_key_of(key));
    if (*derived != *pub) return fail("signer record's private and public keys do not match");
    return pair;
}

void store_signer(mls::Storage& storage, const SignerKeyPair& signer) {
    storage.put(signer_storage_key(signer.public_key()), signer_record(signer));
}

Result<SignerKeyPair> load_signer(const mls::Storage& storage, ByteView public_key) {
    auto record = storage.get(signer_storage_key(public_key));
    if (!record) return fail(kSignerNotFound);
    auto pair = parse_signer_record(*record);
    // Wiped before the result is looked at, so a failed parse clears the record text too.
    secure_wipe(*record);
    if (!pair) return fail(keystore_error("load signer: ", std::move(pair.error())));
    // Parsing proved only that the two halves match each other; this catches a valid record filed
    // under another key's entry.
    if (!std::ranges::equal(pair->public_key(), public_key)) {
        return fail(keystore_error("load signer: ", Error("record holds another public key")));
    }
    return std::move(*pair);
}

}  // namespace tv::agent
