/*
 * Turns a key package and its two private keys into one storable value and back. Encoding writes
 * the fields in a fixed order, and decoding reads them in that same order, then checks the
 * last-resort flag and the keys before it returns a record. Decoding errors pass through one
 * helper, so each carries the same sentinel. Both directions wipe the binary form, which holds the
 * private keys in the clear.
 */
#include "mls/group/key_package_record.hpp"

#include "mls/storage.hpp"
#include "mls/storage_ids.hpp"

namespace tv::mls::group {
namespace {

Error unreadable(std::string_view what) {
    return Error::wrapped(std::string(kKeyPackageRecordUnreadable.text) + ": " + std::string(what),
                          Error(kKeyPackageRecordUnreadable));
}

}  // namespace

Bytes key_package_storage_key(ByteView ref) { return storage_key(kKeyPackageLabel, vec_identifier_json(ref)); }

Result<Bytes> encode_key_package_record(const KeyPackageRecord& record) {
    codec::Writer w;
    w.vector([&](codec::Writer& in) { record.key_package.encode(in); });
    w.opaque(record.init_priv.view());
    w.opaque(record.encryption_priv.view());
    w.u8(record.last_resort ? 1 : 0);
    TV_TRY(binary, std::move(w).finish());
    Bytes value = record_value(*binary);
    secure_wipe(*binary);
    return value;
}

Result<KeyPackageRecord> decode_key_package_record(ByteView value) {
    auto binary = record_body(value);
    if (!binary) return fail(unreadable(binary.error().text()));

    KeyPackageRecord record;
    // These views point into `binary`, so their contents have to be taken out before it is wiped
    // below.
    ByteView kp_bytes, init_priv, encryption_priv;
    std::uint8_t last_resort = 0;
    codec::Reader r(*binary);
    r.opaque(kp_bytes);
    r.opaque(init_priv);
    r.opaque(encryption_priv);
    r.u8(last_resort);
    Result<KeyPackage> kp = std::unexpected(Error("truncated"));
    if (auto status = r.finish(); status) {
        kp = decode_from_bytes<KeyPackage>(kp_bytes);
    } else {
        kp = std::unexpected(std::move(status.error()));
    }
    if (kp) {
        record.key_package = std::move(*kp);
        record.init_priv = Secret(init_priv);
        record.encryption_priv = Secret(encryption_priv);
    }
    // Wiping ahead of the error returns covers records that fail to parse as well.
    secure_wipe(*binary);
    if (!kp) return fail(unreadable(kp.error().text()));
    if (last_resort > 1) return fail(unreadable("last-resort flag is not 0 or 1"));
    record.last_resort = last_resort == 1;
    const bool has_extension =
        find_extension(record.key_package.extensions, extension_types::last_resort) != nullptr;
    // The flag repeats what the key package's extensions say, so a flag of 1 without the
    // extension, or 0 with it, is refused.
    if (record.last_resort != has_extension) return fail(unreadable("last-resort flag disagrees with the key package"));
    if (record.init_priv.empty() || record.encryption_priv.empty()) return fail(unreadable("private key missing"));
    return record;
}

}  // namespace tv::mls::group
