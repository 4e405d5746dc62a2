#pragma once
// This member's key packages and the joins they allow.
//
// A generated key package is stored with its private init and leaf
// encryption keys under "KeyPackage" keyed by its KeyPackageRef (identifier
// {"value":{"vec":[ref bytes]}}). A Welcome is staged with the first of its
// entries whose reference names a stored key package; completing the join
// stores the group (group_store.hpp) and consumes the key package: its
// record is deleted unless it carries the last-resort extension.
#include <optional>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/group/group.hpp"
#include "mls/group/leaf_builder.hpp"
#include "mls/messages/credential.hpp"
#include "mls/messages/key_package.hpp"
#include "mls/messages/welcome.hpp"
#include "mls/storage.hpp"

namespace tv::mls::group {

inline constexpr Sentinel kGroupExists{"mls: a group with this id already exists"};
inline constexpr Sentinel kNoStoredKeyPackage{"mls: no entry of the welcome names a key package held here"};

struct NewKeyPackage {
    KeyPackage key_package;
    Bytes ref;  // KeyPackageRef
};

// Builds a key package for `cs` with fresh init and encryption keys, the
// library's default capabilities, `lifetime`, and the last-resort extension
// when `last_resort` is set; stores it with its private keys.
Result<NewKeyPackage> generate_key_package(const crypto::CipherSuite& cs, Storage& storage,
                                           const MemberIdentity& me, const Lifetime& lifetime, bool last_resort);

// Creates a group with this member alone at leaf 0 (a fresh leaf encryption
// key, `lifetime` on its leaf) and stores it. Fails with kGroupExists when the
// storage already holds a group with this id.
Result<Group> create_stored_group(const crypto::CipherSuite& cs, Storage& storage, ByteView group_id,
                                  const MemberIdentity& me, const Lifetime& lifetime, const GroupConfig& config);

// A Welcome decrypted and verified with a stored key package, not yet
// committed to storage.
struct StagedJoin {
    Group group;
    Bytes key_package_ref;
    bool last_resort = false;
};

// Stages the Welcome with the first entry whose reference names a stored key
// package (kNoStoredKeyPackage when none does); the Welcome must carry the
// ratchet tree.
Result<StagedJoin> stage_welcome(const Storage& storage, const Welcome& welcome, const GroupConfig& config);

// Stores the joined group and consumes its key package.
Result<Group> complete_join(Storage& storage, StagedJoin staged);

}  // namespace tv::mls::group
