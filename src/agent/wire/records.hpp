/*
 * Keeps both ends of the agent boundary in step by giving each request and result a compile-time
 * list that ties wire keys to member pointers and, for request integers, to limits. Generic code
 * walks a list with for_each_field and picks the JSON form from the member's type, so a member
 * missing from fields() never reaches the wire. Requests that work on the keystore take a blob as
 * prev_state, and results that carry a keystore hand it back as state. The order inside fields()
 * matters, while the order in which members are declared does not.
 */
#pragma once
// Every record that crosses the agent boundary, each with its one field
// table: the request of every operation (keys in the order the host writes
// them, which is also the order the agent decodes their base64 in: the
// first bad field names the error) and every result (keys in ascending byte
// order, the order the agent writes them in).
//
// Requests are templates over how they hold their values: Owned where the
// agent decodes them, Viewed where the host encodes them from its caller's
// arguments. Results are owned on both sides.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "agent/wire/field.hpp"
#include "common/bytes.hpp"

namespace tv::agent::wire {

// The most key packages one generate_key_packages run makes. Each costs
// key generations and signatures; this is far more than a client publishes
// at once, and small enough that the host never waits long for one run.
inline constexpr std::uint64_t kMaxKeyPackagesPerRun = 10000;

// ---- Requests -----------------------------------------------------------

template <class S = Owned>
struct CreateIdentityRequest {
    // The operation's name belongs to the type and is not listed in fields(), so a walk over the
    // table does not meet it as an ordinary field.
    static constexpr std::string_view op = "create_identity";
    typename S::Text device_id{};
    // Listed with plain field(), so an absent state is written as null and the key stays in the
    // object. The agent's decode_optional_base64 takes null, a missing key and an empty string
    // alike as no state.
    std::optional<typename S::Bytes> prev_state;
    static constexpr auto fields() {
        using R = CreateIdentityRequest;
        return std::tuple{field("device_id", &R::device_id), field("prev_state", &R::prev_state)};
    }
};

// Held in the Viewed form, the text and byte members only point at the caller's arguments, which
// must stay alive and unchanged until the request has been written out.
template <class S = Owned>
struct GenerateKeyPackagesRequest {
    static constexpr std::string_view op = "generate_key_packages";
    typename S::Text device_id{};
    typename S::Bytes signature_public_key{};
    // Stored in 64 bits because unsigned_field accepts only std::int64_t members. The real range
    // is the 16 bits given in the table: the agent takes 65535 and refuses 65536.
    std::int64_t ciphersuite = 0;
    std::int64_t count = 0;
    bool last_resort = false;
    std::optional<typename S::Bytes> prev_state;
    // The count has two limits, tested in turn by parse_unsigned: 4294967296 fails the 32-bit
    // width, while 10001 fits the width but is above kMaxKeyPackagesPerRun. Zero passes both, so
    // the table sets no lower limit.
    static constexpr auto fields() {
        using R = GenerateKeyPackagesRequest;
        return std::tuple{field("device_id", &R::device_id),
                          field("signature_public_key", &R::signature_public_key),
                          unsigned_field("ciphersuite", &R::ciphersuite, 16),
                          unsigned_field("count", &R::count, 32, kMaxKeyPackagesPerRun),
                          field("last_resort", &R::last_resort),
                          field("prev_state", &R::prev_state)};
    }
};

// Unlike the later group requests, this one also carries the device id, next to the signature key,
// ciphersuite and group id that those requests repeat.
template <class S = Owned>
struct CreateGroupRequest {
    static constexpr std::string_view op = "create_group";
    typename S::Text device_id{};
    typename S::Bytes signature_public_key{};
    std::int64_t ciphersuite = 0;
    typename S::Bytes group_id{};
    std::optional<typename S::Bytes> prev_state;
    // With this order, a request whose signature_public_key and group_id are both bad base64 is
    // reported for signature_public_key. Moving an entry changes which error the host sees.
    static constexpr auto fields() {
        using R = CreateGroupRequest;
        return std::tuple{field("device_id", &R::device_id), field("signature_public_key", &R::signature_public_key),
                          unsigned_field("ciphersuite", &R::ciphersuite, 16), field("group_id", &R::group_id),
                          field("prev_state", &R::prev_state)};
    }
};

// The key packages travel as a list of base64 strings. An error in the second one names
// key_packages[1], so the host can tell which entry was at fault.
template <class S = Owned>
struct AddMembersRequest {
    static constexpr std::string_view op = "add_members";
    typename S::Bytes signature_public_key{};
    std::int64_t ciphersuite = 0;
    typename S::Bytes group_id{};
    // A span over the caller's vector elements in the Viewed form, so neither the list nor its
    // packages are copied to build the request.
    typename S::BytesList key_packages{};
    std::optional<typename S::Bytes> prev_state;
    static constexpr auto fields() {
        using R = AddMembersRequest;
        return std::tuple{field("signature_public_key", &R::signature_public_key),
                          unsigned_field("ciphersuite", &R::ciphersuite, 16), field("group_id", &R::group_id),
                          field("key_packages", &R::key_packages), field("prev_state", &R::prev_state)};
    }
};

// Members to remove are named by device id as text, not by key or position, so this list goes
// through the text list reader and no base64 is involved.
template <class S = Owned>
struct RemoveMembersRequest {
    static constexpr std::string_view op = "remove_members";
    typename S::Bytes signature_public_key{};
    std::int64_t ciphersuite = 0;
    typename S::Bytes group_id{};
    typename S::TextList member_device_ids{};
    std::optional<typename S::Bytes> prev_state;
    static constexpr auto fields() {
        using R = RemoveMembersRequest;
        return std::tuple{field("signature_public_key", &R::signature_public_key),
                          unsigned_field("ciphersuite", &R::ciphersuite, 16), field("group_id", &R::group_id),
                          field("member_device_ids", &R::member_device_ids), field("prev_state", &R::prev_state)};
    }
};

// Carries no group id, because the host learns it from JoinResult once the welcome has been
// processed.
template <class S = Owned>
struct JoinGroupRequest {
    static constexpr std::string_view op = "join_group";
    typename S::Bytes welcome{};
    std::optional<typename S::Bytes> prev_state;
    // Left out of the request altogether when the host has none.
    std::optional<typename S::Bytes> expected_signature_public_key;
    // The two optional fields differ on the wire when they are empty: prev_state appears as null,
    // while expected_signature_public_key disappears. The agent's optional reader treats both
    // forms as absent.
    static constexpr auto fields() {
        using R = JoinGroupRequest;
        return std::tuple{field("welcome", &R::welcome), field("prev_state", &R::prev_state),
                          omitted_when_absent("expected_signature_public_key", &R::expected_signature_public_key)};
    }
};

// The plaintext is bytes and not text, so it crosses as base64 and may hold any byte values,
// including ones that are not valid UTF-8.
template <class S = Owned>
struct EncryptMessageRequest {
    static constexpr std::string_view op = "encrypt_message";
    typename S::Bytes signature_public_key{};
    std::int64_t ciphersuite = 0;
    typename S::Bytes group_id{};
    typename S::Bytes plaintext{};
    std::optional<typename S::Bytes> prev_state;
    static constexpr auto fields() {
        using R = EncryptMessageRequest;
        return std::tuple{field("signature_public_key", &R::signature_public_key),
                          unsigned_field("ciphersuite", &R::ciphersuite, 16), field("group_id", &R::group_id),
                          field("plaintext", &R::plaintext), field("prev_state", &R::prev_state)};
    }
};

// The group id and the state are all that goes with the message; unlike the encrypt request, no
// signature key or ciphersuite is passed.
template <class S = Owned>
struct ProcessIncomingRequest {
    static constexpr std::string_view op = "process_incoming";
    typename S::Bytes group_id{};
    typename S::Bytes message{};
    std::optional<typename S::Bytes> prev_state;
    static constexpr auto fields() {
        using R = ProcessIncomingRequest;
        return std::tuple{field("group_id", &R::group_id), field("message", &R::message),
                          field("prev_state", &R::prev_state)};
    }
};

// Messages of one or more groups, processed in the order given: group_ids[i]
// names the group of messages[i], and the two lists are of one length.
template <class S = Owned>
struct ProcessIncomingBatchRequest {
    static constexpr std::string_view op = "process_incoming_batch";
    typename S::BytesList group_ids{};
    typename S::BytesList messages{};
    // One starting state serves the whole batch, so a large blob crosses the boundary once per run
    // and not once per message.
    std::optional<typename S::Bytes> prev_state;
    // Each list is decoded by itself and the table cannot tie their lengths together. Code that
    // pairs group_ids[i] with messages[i] has to compare the sizes before it indexes.
    static constexpr auto fields() {
        using R = ProcessIncomingBatchRequest;
        return std::tuple{field("group_ids", &R::group_ids), field("messages", &R::messages),
                          field("prev_state", &R::prev_state)};
    }
};

// delete_group, has_group and group_epoch take the same fields.
template <class S, const std::string_view& Op>
struct GroupQueryRequest {
    // Op is a reference parameter because std::string_view cannot itself be the type of a template
    // value parameter. Each name therefore makes a separate type with the same fields.
    static constexpr std::string_view op = Op;
    typename S::Bytes group_id{};
    std::optional<typename S::Bytes> prev_state;
    static constexpr auto fields() {
        using R = GroupQueryRequest;
        return std::tuple{field("group_id", &R::group_id), field("prev_state", &R::prev_state)};
    }
};
// These must be named objects with static storage, since a template argument bound to a reference
// needs one. Being inline, each is a single object across the program, so
// DeleteGroupRequest<Owned> is the same type in every source file that includes this.
inline constexpr std::string_view kDeleteGroup = "delete_group";
inline constexpr std::string_view kHasGroup = "has_group";
inline constexpr std::string_view kGroupEpoch = "group_epoch";
// The three aliases are distinct types, so code can choose a handler by request type although the
// fields are identical.
template <class S = Owned>
using DeleteGroupRequest = GroupQueryRequest<S, kDeleteGroup>;
template <class S = Owned>
using HasGroupRequest = GroupQueryRequest<S, kHasGroup>;
template <class S = Owned>
using GroupEpochRequest = GroupQueryRequest<S, kGroupEpoch>;

// Works from the two key lists alone: there is no prev_state here and no state in
// SafetyNumberResult.
template <class S = Owned>
struct SafetyNumberRequest {
    static constexpr std::string_view op = "safety_number";
    typename S::BytesList local_keys{};
    typename S::BytesList remote_keys{};
    static constexpr auto fields() {
        using R = SafetyNumberRequest;
        return std::tuple{field("local_keys", &R::local_keys), field("remote_keys", &R::remote_keys)};
    }
};

// Only paths cross the boundary, not file contents, so the size of the media does not count
// against kMaxMessageBytes.
template <class S = Owned>
struct EncryptMediaFileRequest {
    static constexpr std::string_view op = "encrypt_media_file";
    typename S::Text input_path{};
    typename S::Text output_path{};
    std::int64_t chunk_size = 0;  // 0: the agent's default
    // No max is given for chunk_size, and the resulting 0 means the limit of the width itself,
    // 4294967295, not a limit of zero.
    static constexpr auto fields() {
        using R = EncryptMediaFileRequest;
        return std::tuple{field("input_path", &R::input_path), field("output_path", &R::output_path),
                          unsigned_field("chunk_size", &R::chunk_size, 32)};
    }
};

// The key is a required member, not an optional one, and no chunk size is passed, unlike in the
// encrypt request.
template <class S = Owned>
struct DecryptMediaFileRequest {
    static constexpr std::string_view op = "decrypt_media_file";
    typename S::Text input_path{};
    typename S::Text output_path{};
    typename S::Bytes key{};
    static constexpr auto fields() {
        using R = DecryptMediaFileRequest;
        return std::tuple{field("input_path", &R::input_path), field("output_path", &R::output_path),
                          field("key", &R::key)};
    }
};

// Not a template, because there are no values to own or view. The empty tuple means that an
// unexpected field gets the "takes no other fields" form of the unknown_field error.
struct VersionRequest {
    static constexpr std::string_view op = "version";
    static constexpr auto fields() { return std::tuple<>{}; }
};

// ---- Results ------------------------------------------------------------

struct VersionResult {
    static constexpr std::string_view name = "VersionResult";
    std::string crate;
    std::int64_t protocol = 0;
    // Optional so that a reply without the list stays distinct from one whose list is empty.
    std::optional<std::vector<std::string>> ops;  // none when the reply had no list
    static constexpr auto fields() {
        using R = VersionResult;
        return std::tuple{field("crate", &R::crate), field("ops", &R::ops), field("protocol", &R::protocol)};
    }
};

// Results list their integers with plain field(): the width and maximum in a table describe what
// the agent reads, and results are read by the host.
struct IdentityResult {
    static constexpr std::string_view name = "IdentityResult";
    Bytes state, credential, signature_public_key;
    std::int64_t ciphersuite = 0;
    // The members are declared with state first, yet the table puts ciphersuite first. The table
    // order is what goes on the wire, and it must ascend.
    static constexpr auto fields() {
        using R = IdentityResult;
        return std::tuple{field("ciphersuite", &R::ciphersuite), field("credential", &R::credential),
                          field("signature_public_key", &R::signature_public_key), field("state", &R::state)};
    }
};

// Having a fields() function is what makes std::vector<KeyPackageOut> count as a record list in
// field.hpp. Without it the key_packages field below would match none of the type tests there.
struct KeyPackageOut {
    static constexpr std::string_view name = "KeyPackageOut";
    Bytes key_package_ref, key_package;
    bool is_last_resort = false;
    // key_package is a prefix of key_package_ref and so sorts before it; swapping the two would
    // fail the static_assert at the end.
    static constexpr auto fields() {
        using R = KeyPackageOut;
        return std::tuple{field("is_last_resort", &R::is_last_resort), field("key_package", &R::key_package),
                          field("key_package_ref", &R::key_package_ref)};
    }
};

// One state covers all the packages of the run, so it sits beside the list and not inside each
// entry.
struct KeyPackagesResult {
    static constexpr std::string_view name = "KeyPackagesResult";
    Bytes state;
    std::vector<KeyPackageOut> key_packages;
    static constexpr auto fields() {
        using R = KeyPackagesResult;
        return std::tuple{field("key_packages", &R::key_packages), field("state", &R::state)};
    }
};

struct CreateGroupResult {
    static constexpr std::string_view name = "CreateGroupResult";
    Bytes state, group_id;
    static constexpr auto fields() {
        using R = CreateGroupResult;
        return std::tuple{field("group_id", &R::group_id), field("state", &R::state)};
    }
};

// There is one commit and one welcome however many key packages the request listed.
struct AddMembersResult {
    static constexpr std::string_view name = "AddMembersResult";
    Bytes state, commit, welcome;
    std::int64_t epoch = 0;
    static constexpr auto fields() {
        using R = AddMembersResult;
        return std::tuple{field("commit", &R::commit), field("epoch", &R::epoch), field("state", &R::state),
                          field("welcome", &R::welcome)};
    }
};

// Has no welcome, unlike AddMembersResult, and reports the removed members by device id, the same
// form the request uses.
struct RemoveMembersResult {
    static constexpr std::string_view name = "RemoveMembersResult";
    Bytes state, commit;
    std::int64_t epoch = 0;
    std::vector<std::string> removed_device_ids;
    static constexpr auto fields() {
        using R = RemoveMembersResult;
        return std::tuple{field("commit", &R::commit), field("epoch", &R::epoch),
                          field("removed_device_ids", &R::removed_device_ids), field("state", &R::state)};
    }
};

// The group id is returned because the request holds only the welcome and the host has no other
// field to learn it from.
struct JoinResult {
    static constexpr std::string_view name = "JoinResult";
    Bytes state, group_id;
    std::int64_t epoch = 0;
    Bytes leaf_signature_public_key;
    static constexpr auto fields() {
        using R = JoinResult;
        return std::tuple{field("epoch", &R::epoch), field("group_id", &R::group_id),
                          field("leaf_signature_public_key", &R::leaf_signature_public_key),
                          field("state", &R::state)};
    }
};

// In MLS each encrypted message uses up a step of the sender's key ratchet. The host must
// therefore go on from the returned state, as encrypting again from the earlier one would reuse a
// message key.
struct EncryptResult {
    static constexpr std::string_view name = "EncryptResult";
    Bytes state, ciphertext;
    std::int64_t epoch = 0;
    static constexpr auto fields() {
        using R = EncryptResult;
        return std::tuple{field("ciphertext", &R::ciphertext), field("epoch", &R::epoch), field("state", &R::state)};
    }
};

struct IncomingResult {
    static constexpr std::string_view name = "IncomingResult";
    Bytes state;
    std::string kind;
    // As an optional, this keeps a message with an empty plaintext apart from one that carried
    // none.
    std::optional<Bytes> plaintext;  // none when the message carried no application data
    std::int64_t epoch = 0;
    // The device id in the basic credential of the member whose signature
    // the message carried; empty when that credential names no device id.
    std::string sender;
    static constexpr auto fields() {
        using R = IncomingResult;
        return std::tuple{field("epoch", &R::epoch), field("kind", &R::kind), field("plaintext", &R::plaintext),
                          field("sender", &R::sender), field("state", &R::state)};
    }
};

// One message of a batch: what process_incoming would have answered for it,
// or its error (empty when it was processed).
struct IncomingBatchItem {
    static constexpr std::string_view name = "IncomingBatchItem";
    // Look at this before the other members, since an empty error is the only mark of success in
    // an item. The remaining fields match IncomingResult without its state, which the batch holds
    // once.
    std::string error;
    std::string kind;
    std::optional<Bytes> plaintext;
    std::int64_t epoch = 0;
    std::string sender;
    static constexpr auto fields() {
        using R = IncomingBatchItem;
        return std::tuple{field("epoch", &R::epoch), field("error", &R::error), field("kind", &R::kind),
                          field("plaintext", &R::plaintext), field("sender", &R::sender)};
    }
};

// One item per message, in the request's order; the state holds exactly the
// messages whose item has no error.
struct IncomingBatchResult {
    static constexpr std::string_view name = "IncomingBatchResult";
    // For three messages of which the second fails, this holds three items, the second with an
    // error, and state reflects the first and third. Positions must be kept, because an item does
    // not repeat its group id or message.
    std::vector<IncomingBatchItem> results;
    Bytes state;
    static constexpr auto fields() {
        using R = IncomingBatchResult;
        return std::tuple{field("results", &R::results), field("state", &R::state)};
    }
};

// Deleting changes the keystore, so the new blob is the whole answer.
struct DeleteGroupResult {
    static constexpr std::string_view name = "DeleteGroupResult";
    Bytes state;
    static constexpr auto fields() { return std::tuple{field("state", &DeleteGroupResult::state)}; }
};

// A query hands back no state, so the host keeps the blob it sent.
struct HasGroupResult {
    static constexpr std::string_view name = "HasGroupResult";
    bool has_group = false;
    static constexpr auto fields() { return std::tuple{field("has_group", &HasGroupResult::has_group)}; }
};

// Like has_group, this returns no state, only the number asked for.
struct GroupEpochResult {
    static constexpr std::string_view name = "GroupEpochResult";
    std::int64_t epoch = 0;
    static constexpr auto fields() { return std::tuple{field("epoch", &GroupEpochResult::epoch)}; }
};

struct SafetyNumberResult {
    static constexpr std::string_view name = "SafetyNumberResult";
    // Kept as text, so leading zeros survive.
    std::string digits;
    Bytes qr_payload;
    static constexpr auto fields() {
        using R = SafetyNumberResult;
        return std::tuple{field("digits", &R::digits), field("qr_payload", &R::qr_payload)};
    }
};

struct EncryptMediaFileResult {
    static constexpr std::string_view name = "EncryptMediaFileResult";
    Bytes key;
    // chunk_size is reported back because a request may pass 0 and leave the choice to the agent.
    std::int64_t alg = 0, chunk_size = 0, plaintext_size = 0, ciphertext_size = 0;
    // chunk_size comes before ciphertext_size because the order is by bytes and 'h' is less than
    // 'i'.
    static constexpr auto fields() {
        using R = EncryptMediaFileResult;
        return std::tuple{field("alg", &R::alg), field("chunk_size", &R::chunk_size),
                          field("ciphertext_size", &R::ciphertext_size), field("key", &R::key),
                          field("plaintext_size", &R::plaintext_size)};
    }
};

struct DecryptMediaFileResult {
    static constexpr std::string_view name = "DecryptMediaFileResult";
    std::int64_t plaintext_size = 0;
    static constexpr auto fields() { return std::tuple{field("plaintext_size", &DecryptMediaFileResult::plaintext_size)}; }
};

// Stops the build when a result's keys are out of order or repeated, as keys_ascend demands
// strictly rising keys. The four results not listed have a single key each and cannot be out of
// order; add one here as soon as it gains a second key.
static_assert(keys_ascend<VersionResult>() && keys_ascend<IdentityResult>() && keys_ascend<KeyPackageOut>() &&
              keys_ascend<KeyPackagesResult>() && keys_ascend<CreateGroupResult>() &&
              keys_ascend<AddMembersResult>() && keys_ascend<RemoveMembersResult>() && keys_ascend<JoinResult>() &&
              keys_ascend<EncryptResult>() && keys_ascend<IncomingResult>() &&
              keys_ascend<IncomingBatchItem>() && keys_ascend<IncomingBatchResult>() && keys_ascend<SafetyNumberResult>() &&
              keys_ascend<EncryptMediaFileResult>());

}  // namespace tv::agent::wire
