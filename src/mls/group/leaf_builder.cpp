/*
 * Builds the signed leaf for a key package, after checking the lifetime and that the identity's
 * two signature keys belong together, and fills in the default capabilities.
 */
#include "mls/group/leaf_builder.hpp"

namespace tv::mls::group {

Capabilities default_capabilities(const crypto::CipherSuite& cs, const Credential& credential) {
    Capabilities caps;
    caps.versions = {static_cast<std::uint16_t>(ProtocolVersion::mls10)};
    caps.cipher_suites = {cs.id()};
    caps.credentials = {credential_types::basic};
    // Basic is listed already, so a basic credential adds nothing and another type becomes the
    // second entry.
    if (credential.credential_type != credential_types::basic) caps.credentials.push_back(credential.credential_type);
    return caps;
}

Result<BuiltLeaf> build_key_package_leaf(const crypto::CipherSuite& cs, const MemberIdentity& me,
                                         const Lifetime& lifetime) {
    if (lifetime.not_after < lifetime.not_before) return fail(kEmptyLifetime);
    {
        TV_TRY(derived, cs.signature_key_from_private(me.signature_private));
        const bool same = equal_ct(derived->public_key, me.signature_public);
        // The derived pair includes the private key, so it is wiped before the mismatch return.
        derived->wipe();
        if (!same) return fail(kSignatureKeyMismatch);
    }
    TV_TRY(enc, cs.hpke().generate_key_pair());
    BuiltLeaf out{LeafNode{}, Secret(std::move(enc->private_key))};
    LeafNode& leaf = out.leaf;
    leaf.encryption_key = std::move(enc->public_key);
    leaf.signature_key = Bytes(me.signature_public.begin(), me.signature_public.end());
    leaf.credential = me.credential;
    leaf.capabilities = default_capabilities(cs, me.credential);
    leaf.leaf_node_source = LeafNodeSource::key_package;
    leaf.lifetime = lifetime;
    // The signature covers the fields set above; changing one afterwards would invalidate it.
    TV_TRY_STATUS(leaf.sign(cs, me.signature_private));
    return out;
}

}  // namespace tv::mls::group
