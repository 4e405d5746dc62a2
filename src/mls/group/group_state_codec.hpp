#pragma once
// The binary body of each stored record of a group (TLS presentation
// language, our own layout), and the Group rebuilt from them. Storage keys
// and the JSON around each body are group_store's business.
//
//   GroupState           uint8 format (1); uint8 active (0 or 1)
//   MlsGroupJoinConfig   uint32 max_skipped; uint32 max_forward;
//                        uint32 resumption_epochs; uint8 ciphertext_only;
//                        uint32 padding_block; uint32 max_past_epochs;
//                        uint8 ratchet_tree_extension
//   GroupContext         GroupContext as RFC 9420 encodes it
//   Tree                 the ratchet_tree extension form (optional<Node> <V>)
//   InterimTranscriptHash opaque<V>
//   OwnLeafNodeIndex     uint32
//   EpochSecrets         opaque<V> each of sender_data_secret,
//                        exporter_secret, external_secret, confirmation_key,
//                        membership_key, resumption_psk, epoch_authenticator,
//                        init_secret (the next epoch's)
//   MessageSecrets       optional<SecretTreeState> current (absent once this
//                        member was removed); PastEpoch past<V>, oldest first,
//                        with struct { GroupContext context;
//                        opaque signature_keys<V><V> (by leaf, empty when
//                        blank); opaque sender_data_secret<V>;
//                        SecretTreeState secret_tree; } PastEpoch. The
//                        SecretTreeState layout is in
//                        schedule/secret_tree_state.cpp
//   EpochKeyPairs        struct { uint32 node; opaque private_key<V>; } <V>
//   ResumptionPsk        struct { uint64 epoch; opaque psk<V>; } <V>,
//                        ascending epochs
//
// Not kept: the signing key (given again with Group::set_signer), a pending
// commit, proposals received but not committed (each run starts with none),
// and no confirmation tag (the group holds none once the interim transcript
// hash is computed).
#include <array>
#include <cstddef>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/group/group.hpp"

namespace tv::mls::group {

enum class GroupRecord : std::size_t {
    state,
    config,
    context,
    tree,
    interim_transcript_hash,
    own_leaf,
    epoch_secrets,
    message_secrets,
    epoch_key_pairs,
    resumption_psk,
};
inline constexpr std::size_t kGroupRecordCount = 10;

// Storage labels, indexed by GroupRecord.
inline constexpr std::array<std::string_view, kGroupRecordCount> kGroupRecordLabels = {
    "GroupState",    "MlsGroupJoinConfig", "GroupContext",   "Tree",          "InterimTranscriptHash",
    "OwnLeafNodeIndex", "EpochSecrets",    "MessageSecrets", "EpochKeyPairs", "ResumptionPsk",
};

// Labels a group's records may carry in storage that we never write; a group
// is deleted under these too, so nothing of it stays behind.
inline constexpr std::array<std::string_view, 3> kUnusedGroupRecordLabels = {
    "ConfirmationTag",
    "QueuedProposal",
    "ProposalQueueRefs",
};

inline constexpr std::uint8_t kGroupStateFormat = 1;

// The bodies of every record; they hold secrets and are wiped when dropped.
struct GroupRecordBodies {
    std::array<Bytes, kGroupRecordCount> body;

    GroupRecordBodies() = default;
    GroupRecordBodies(const GroupRecordBodies&) = delete;
    GroupRecordBodies& operator=(const GroupRecordBodies&) = delete;
    ~GroupRecordBodies() {
        for (Bytes& b : body) secure_wipe(b);
    }

    Bytes& operator[](GroupRecord r) { return body[static_cast<std::size_t>(r)]; }
    const Bytes& operator[](GroupRecord r) const { return body[static_cast<std::size_t>(r)]; }
};

struct GroupStateCodec {
    static Status encode(const Group& g, GroupRecordBodies& out);
    // The group these bodies describe. The error names the record that does
    // not parse or does not fit the others, never its content.
    static Result<Group> decode(const GroupRecordBodies& in);
};

}  // namespace tv::mls::group
