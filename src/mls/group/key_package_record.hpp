#pragma once
// The storage record of one of this member's key packages: the key package
// with the private keys that open a Welcome sent to it.
//
// Key:   "KeyPackage" || {"value":{"vec":[KeyPackageRef bytes]}} || 0x00 0x01
// Value: a JSON string holding the standard base64 of
//            struct {
//                opaque key_package<V>;      // the encoded KeyPackage
//                opaque init_priv<V>;        // HPKE private key of init_key
//                opaque encryption_priv<V>;  // HPKE private key of the leaf
//                uint8 last_resort;          // 1 iff the last-resort extension is present
//            }
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/messages/key_package.hpp"
#include "mls/tree/secret.hpp"

namespace tv::mls::group {

inline constexpr std::string_view kKeyPackageLabel = "KeyPackage";
inline constexpr Sentinel kKeyPackageRecordUnreadable{"mls: stored key package record is unreadable"};

struct KeyPackageRecord {
    KeyPackage key_package;
    Secret init_priv;
    Secret encryption_priv;
    bool last_resort = false;
};

// The storage key of the record of the key package with reference `ref`.
Bytes key_package_storage_key(ByteView ref);

Result<Bytes> encode_key_package_record(const KeyPackageRecord& record);
// Fails with kKeyPackageRecordUnreadable in the chain when the value is not
// one well-formed record.
Result<KeyPackageRecord> decode_key_package_record(ByteView value);

}  // namespace tv::mls::group
