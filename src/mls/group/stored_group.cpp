// Creating and joining groups whose records live in storage.
#include "mls/group/group_store.hpp"
#include "mls/group/key_package_record.hpp"
#include "mls/group/key_packages.hpp"
#include "mls/group/leaf_builder.hpp"

namespace tv::mls::group {

Result<Group> create_stored_group(const crypto::CipherSuite& cs, Storage& storage, ByteView group_id,
                                  const MemberIdentity& me, const Lifetime& lifetime, const GroupConfig& config) {
    TV_TRY(existing, load_group(storage, group_id));
    if (*existing) return fail(kGroupExists);
    TV_TRY(built, build_key_package_leaf(cs, me, lifetime));
    TV_TRY(group, Group::create(cs, group_id, built->leaf, built->encryption_priv, me.signature_private, {}, config));
    TV_TRY_STATUS(save_group(storage, *group));
    return std::move(*group);
}

Result<Group> complete_join(Storage& storage, StagedJoin staged) {
    TV_TRY_STATUS(save_group(storage, staged.group));
    // A last-resort key package stays usable for later Welcomes; any other
    // one is used up, and its private keys go with it.
    if (!staged.last_resort) storage.erase(key_package_storage_key(staged.key_package_ref));
    return std::move(staged.group);
}

}  // namespace tv::mls::group
