#pragma once
// A member's state of one MLS group (RFC 9420): the group context, the
// public ratchet tree, this member's leaf and the private keys it holds on
// its path, the secrets of the current epoch and its secret tree, the
// interim transcript hash, and the proposals received this epoch.
//
// Every operation either moves the whole state forward or leaves it as it
// was: a refused message changes nothing.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/group/proposal_list.hpp"
#include "mls/group/psk_source.hpp"
#include "mls/messages/mls_message.hpp"
#include "mls/schedule/key_schedule.hpp"
#include "mls/schedule/secret_tree.hpp"
#include "mls/tree/ratchet_tree.hpp"
#include "mls/tree/treekem.hpp"

namespace tv::mls::group {

inline constexpr Sentinel kNoWelcomeEntry{"mls: the welcome holds no secrets for this key package"};
inline constexpr Sentinel kNoRatchetTree{"mls: the welcome carries no ratchet tree and none was supplied"};
inline constexpr Sentinel kWelcomeInvalid{"mls: the welcome does not verify"};
inline constexpr Sentinel kWrongGroup{"mls: message is for another group"};
inline constexpr Sentinel kWrongEpoch{"mls: message is for another epoch"};
inline constexpr Sentinel kNotAMember{"mls: sender is not a member of the group"};
inline constexpr Sentinel kBadConfirmationTag{"mls: commit confirmation tag does not verify"};
inline constexpr Sentinel kPathMissing{"mls: commit needs an update path"};
inline constexpr Sentinel kGroupInactive{"mls: this member is no longer in the group"};
inline constexpr Sentinel kNoPendingCommit{"mls: no commit of this member is pending"};
inline constexpr Sentinel kUnsupportedMessage{"mls: message kind not handled by a member"};
inline constexpr Sentinel kPublicMessageRefused{"mls: this group accepts private messages only"};
inline constexpr Sentinel kOwnCommit{"mls: commit comes from this member; its pending commit is merged instead"};
inline constexpr Sentinel kNoSigner{"mls: no signing key was given to this group"};

// How a member's group behaves; kept with the group in storage so every
// later operation on it uses the same values.
struct GroupConfig {
    // Out-of-order tolerance (max_skipped) and maximum forward distance
    // (max_forward) of the sender ratchets.
    schedule::RatchetLimits ratchet_limits;
    // Resumption PSKs of this many past epochs are kept for PSK proposals.
    std::uint32_t resumption_epochs = 4;
    // When set, this member's commits and proposals go out as PrivateMessage
    // and an incoming PublicMessage is refused; otherwise handshake messages
    // go out (and may come in) as PublicMessage.
    bool ciphertext_only = false;
    // Content of outgoing PrivateMessages is padded to a multiple of this
    // many bytes (0: no padding).
    std::uint32_t padding_block = 0;
    // Epochs whose message secrets are kept after the group moves on.
    std::uint32_t max_past_epochs = 0;
    // Whether Welcomes carry the ratchet tree in their GroupInfo.
    bool ratchet_tree_extension = true;

    bool operator==(const GroupConfig&) const = default;
};

// What a joiner holds for the key package the Welcome answers.
struct JoinKeys {
    const KeyPackage& key_package;
    ByteView init_priv;
    ByteView encryption_priv;
    ByteView signature_priv;  // may be empty: give it later with Group::set_signer
};

struct ProcessedMessage {
    ContentType content_type = ContentType::application;
    Sender sender;
    // The credential of the leaf whose signature the message carried, as it
    // stood when the signature was checked (before a commit changed the tree).
    Credential sender_credential;
    Bytes application_data;  // application messages
    bool new_epoch = false;  // a commit was applied
    bool removed = false;    // the commit removed this member
};

// A commit this member made, with the Welcome for the members it adds.
struct CommitOutput {
    MLSMessage commit;
    std::optional<MLSMessage> welcome;
};

class Group {
public:
    // A new group at epoch 0 with this member alone at leaf 0 (RFC 9420
    // §11). `leaf` is this member's signed LeafNode.
    static Result<Group> create(const crypto::CipherSuite& cs, ByteView group_id, const LeafNode& leaf,
                                ByteView encryption_priv, ByteView signature_priv, ExtensionList extensions = {},
                                GroupConfig config = {});

    // Joins from a Welcome (RFC 9420 §12.4.3.1). `tree` is the ratchet tree
    // when the Welcome does not carry it.
    static Result<Group> join(const crypto::CipherSuite& cs, const Welcome& welcome, const JoinKeys& keys,
                              std::span<const ExternalPsk> psks, const tree::RatchetTree* tree = nullptr,
                              GroupConfig config = {});

    // Handles a PublicMessage or PrivateMessage of the current epoch
    // (RFC 9420 §12.4.2): proposals are kept for a later commit, commits
    // move the group to the next epoch, application data is returned.
    Result<ProcessedMessage> process(const MLSMessage& message, std::span<const ExternalPsk> psks = {});

    // Commits removing `removes` then adding `adds`, always with an update
    // path (RFC 9420 §12.4.1), sent as a PrivateMessage when the group is
    // ciphertext_only and as a PublicMessage otherwise; the Welcome carries
    // the ratchet tree when ratchet_tree_extension is set. The group moves
    // on only at merge_pending_commit().
    Result<CommitOutput> commit(std::span<const KeyPackage> adds, std::span<const tree::LeafIndex> removes);
    Status merge_pending_commit();
    void discard_pending_commit() { pending_.reset(); }

    // Application data as a PrivateMessage of the current epoch.
    Result<MLSMessage> protect_application(ByteView data, ByteView authenticated_data = {});

    // The signing key for what this member sends next (commits, application
    // messages); a group loaded from storage has none until it is given.
    void set_signer(ByteView signature_priv) { signature_priv_ = Secret(signature_priv); }
    // Drops the proposals received this epoch, for callers that never commit
    // by reference to proposals of others.
    void forget_proposals() { cache_.clear(); }

    const GroupContext& context() const { return context_; }
    const GroupConfig& config() const { return config_; }
    std::uint64_t epoch() const { return context_.epoch; }
    const tree::RatchetTree& tree() const { return tree_; }
    tree::LeafIndex own_leaf() const { return keys_.own_leaf(); }
    bool active() const { return active_; }
    ByteView epoch_authenticator() const { return secrets_.epoch_authenticator; }
    ByteView interim_transcript_hash() const { return interim_transcript_hash_; }
    const ProposalCache& pending_proposals() const { return cache_; }

private:
    friend struct GroupStateCodec;  // writes and reads the stored records (group_state_codec.hpp)

    Group(const crypto::CipherSuite& cs, tree::PathPrivateKeys keys) : cs_(&cs), keys_(std::move(keys)) {}

    struct PendingCommit {
        GroupContext context;
        tree::RatchetTree tree;
        tree::PathPrivateKeys keys;
        schedule::EpochSecrets secrets;
        Bytes interim_transcript_hash;
    };

    // An epoch the group has left, kept (config.max_past_epochs of them) so
    // that application messages sent in it can still be read for a while.
    struct PastEpoch {
        GroupContext context;
        std::vector<Bytes> signature_keys;  // by leaf; empty for a blank leaf
        Secret sender_data_secret;
        schedule::SecretTree secret_tree;
    };

    Result<AuthenticatedContent> open(const MLSMessage& message);
    Result<AuthenticatedContent> open_past(const PrivateMessage& message);  // past_epochs.cpp
    Result<ProcessedMessage> handle_commit(const AuthenticatedContent& ac, std::span<const ExternalPsk> psks);
    // Keeps what reading the current epoch's messages needs, just before the
    // group moves on (past_epochs.cpp).
    void retire_epoch();
    void enter_epoch(schedule::EpochSecrets secrets);

    const crypto::CipherSuite* cs_;
    GroupConfig config_;
    GroupContext context_;
    tree::RatchetTree tree_;
    tree::PathPrivateKeys keys_;
    Secret signature_priv_;
    schedule::EpochSecrets secrets_;
    std::optional<schedule::SecretTree> secret_tree_;
    Bytes interim_transcript_hash_;
    ProposalCache cache_;
    std::map<std::uint64_t, Secret> resumption_psks_;  // by epoch
    std::deque<PastEpoch> past_epochs_;                 // oldest first
    std::optional<PendingCommit> pending_;
    bool active_ = true;
};

}  // namespace tv::mls::group
