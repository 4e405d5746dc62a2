// This member's key packages in storage, and the Welcomes they open.
#include "mls/group/key_packages.hpp"

#include "mls/group/key_package_record.hpp"

namespace tv::mls::group {

Result<NewKeyPackage> generate_key_package(const crypto::CipherSuite& cs, Storage& storage,
                                           const MemberIdentity& me, const Lifetime& lifetime, bool last_resort) {
    TV_TRY(leaf, build_key_package_leaf(cs, me, lifetime));
    TV_TRY(init, cs.hpke().generate_key_pair());
    KeyPackageRecord record;
    record.init_priv = Secret(std::move(init->private_key));
    record.encryption_priv = std::move(leaf->encryption_priv);
    record.last_resort = last_resort;
    KeyPackage& kp = record.key_package;
    kp.version = ProtocolVersion::mls10;
    kp.cipher_suite = cs.id();
    kp.init_key = std::move(init->public_key);
    kp.leaf_node = std::move(leaf->leaf);
    if (last_resort) kp.extensions.push_back(make_last_resort());
    // Signing waits until every field is filled in, since the signature covers them, and the
    // reference is computed afterwards because it hashes the signed key package.
    TV_TRY_STATUS(kp.sign(cs, me.signature_private));
    TV_TRY(ref, kp.ref(cs));
    TV_TRY(value, encode_key_package_record(record));
    // The write is the last step that touches storage, so an earlier failure stores nothing. `kp`
    // refers into `record`, which is why it is moved out only after the record was encoded.
    storage.put(key_package_storage_key(*ref), std::move(*value));
    return NewKeyPackage{std::move(kp), std::move(*ref)};
}

Result<StagedJoin> stage_welcome(const Storage& storage, const Welcome& welcome, const GroupConfig& config) {
    // Entries without a stored record are skipped as meant for other members. The first one found
    // decides the outcome: if its record or the join fails, that error is returned and later
    // entries are not tried.
    for (const EncryptedGroupSecrets& entry : welcome.secrets) {
        std::optional<Bytes> value = storage.get(key_package_storage_key(entry.new_member));
        if (!value) continue;
        auto record = decode_key_package_record(*value);
        secure_wipe(*value);
        if (!record) return std::unexpected(std::move(record.error()));
        const crypto::CipherSuite* cs = crypto::cipher_suite(record->key_package.cipher_suite);
        if (cs == nullptr) return fail(kWelcomeInvalid);
        // The signing key is not kept with key packages; the caller gives it
        // to the group (set_signer) before the group sends anything.
        const JoinKeys keys{record->key_package, record->init_priv, record->encryption_priv, {}};
        // No tree is passed in, so a Welcome without the ratchet_tree extension fails with
        // kNoRatchetTree. Storage is only read here, and the key package stays stored.
        TV_TRY(group, Group::join(*cs, welcome, keys, {}, nullptr, config));
        return StagedJoin{std::move(*group), entry.new_member, record->last_resort};
    }
    return fail(kNoStoredKeyPackage);
}

}  // namespace tv::mls::group
