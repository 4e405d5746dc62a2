// Creating a group (RFC 9420 §11): one member, epoch 0, a random init
// secret, and the confirmation tag over the empty transcript.
#include "common/random.hpp"
#include "mls/group/group.hpp"
#include "mls/schedule/transcript_hash.hpp"
#include "mls/tree/tree_hash.hpp"

namespace tv::mls::group {

Result<Group> Group::create(const crypto::CipherSuite& cs, ByteView group_id, const LeafNode& leaf,
                            ByteView encryption_priv, ByteView signature_priv, ExtensionList extensions,
                            GroupConfig config) {
    // The creator always takes leaf 0, and its encryption key is stored under that leaf's node
    // index.
    tree::PathPrivateKeys keys(0);
    keys.set(tree::leaf_to_node(0), Secret(encryption_priv));
    Group g(cs, std::move(keys));
    g.config_ = config;
    g.tree_ = tree::RatchetTree(leaf);
    // Needs both the keys and the tree in place, since it checks one against the other.
    TV_TRY_STATUS(g.keys_.check_against(cs, g.tree_));
    g.signature_priv_ = Secret(signature_priv);
    g.context_.cipher_suite = cs.id();
    g.context_.group_id = Bytes(group_id.begin(), group_id.end());
    g.context_.epoch = 0;
    g.context_.extensions = std::move(extensions);
    TV_TRY(th, tree::root_tree_hash(cs, g.tree_));
    g.context_.tree_hash = std::move(*th);
    // These bytes feed the key schedule, so the context, tree hash included, must be complete
    // before this line.
    TV_TRY(encoded, encode_to_bytes(g.context_));
    TV_TRY(init, random_bytes(cs.hash_size()));
    Secret init_secret(std::move(*init));
    TV_TRY(secrets, schedule::derive_epoch(cs, init_secret, {}, {}, *encoded));
    TV_TRY(tag, schedule::confirmation_tag(cs, secrets->confirmation_key, {}));
    // The interim hash takes in the new tag, and the transcript of the first commit continues from
    // it.
    TV_TRY(interim, schedule::interim_transcript_hash(cs, {}, *tag));
    g.interim_transcript_hash_ = std::move(*interim);
    // The secrets are moved away here, so the confirmation key had to be used earlier.
    g.enter_epoch(std::move(*secrets));
    return g;
}

}  // namespace tv::mls::group
