/*
 * Turns typed agent operations into runs of the agent. A wrapper fills a request record from its
 * arguments, and run() writes it out, passes it to call() and decodes the reply into the result
 * type the wrapper names. Nothing is remembered here between calls, so an operation that works on
 * the account's state receives the stored blob each time as prev_state. Byte arguments are
 * borrowed as views, and their memory must stay valid and unchanged until the wrapper returns.
 */
#include "host/base/agent_runner/ops.hpp"

#include "agent/wire/request_writer.hpp"

namespace tv::host::agent_runner {
namespace {

namespace wire = agent::wire;
using V = wire::Viewed;

// Keeps no blob and an empty blob apart: nullopt stays nullopt, while a stored blob of zero bytes
// becomes a present, empty view. The view points into state, which must therefore outlive the
// request.
std::optional<ByteView> view(const PrevState& state) {
    if (!state) return std::nullopt;
    return ByteView(*state);
}

// Writes the request from its field table, runs it and reads the result
// into its record through the result's table.
template <class T, class Request>
Result<T> run(const Runtime& rt, const Context& ctx, const Request& request, RunKind kind = RunKind::operation) {
    // The request is written out completely before the agent is started. T is not deduced from the
    // request, so each wrapper has to name the result type that belongs to its operation.
    TV_TRY(result, call(rt, ctx, wire::write_request(request), kind));
    // Value-initialised, so that a field decode() does not set holds its default instead of an
    // indeterminate value.
    T out{};
    TV_TRY_STATUS(decode(*result, out));
    return out;
}

}  // namespace

Result<VersionResult> version(const Runtime& rt, const Context& ctx) {
    // Carries no arguments and no state; the probe uses it to learn whether the agent answers and
    // which protocol it speaks.
    return run<VersionResult>(rt, ctx, wire::VersionRequest{});
}

Result<IdentityResult> create_identity(const Runtime& rt, const Context& ctx, const std::string& device_id,
                                       const PrevState& prev_state) {
    return run<IdentityResult>(rt, ctx, wire::CreateIdentityRequest<V>{device_id, view(prev_state)});
}

Result<KeyPackagesResult> generate_key_packages(const Runtime& rt, const Context& ctx, const std::string& device_id,
                                                ByteView signature_public_key, std::int64_t ciphersuite,
                                                std::int64_t count, bool last_resort, const PrevState& prev_state) {
    // The braces fill the request by position. ciphersuite and count are neighbours of the same
    // type, so swapping them would still compile.
    return run<KeyPackagesResult>(rt, ctx,
                                  wire::GenerateKeyPackagesRequest<V>{device_id, signature_public_key, ciphersuite,
                                                                      count, last_resort, view(prev_state)});
}

Result<CreateGroupResult> create_group(const Runtime& rt, const Context& ctx, const std::string& device_id,
                                       ByteView signature_public_key, std::int64_t ciphersuite, ByteView group_id,
                                       const PrevState& prev_state) {
    // signature_public_key and group_id are both byte views, so the compiler would not notice if
    // they changed places.
    return run<CreateGroupResult>(
        rt, ctx, wire::CreateGroupRequest<V>{device_id, signature_public_key, ciphersuite, group_id, view(prev_state)});
}

Result<AddMembersResult> add_members(const Runtime& rt, const Context& ctx, ByteView signature_public_key,
                                     std::int64_t ciphersuite, ByteView group_id,
                                     const std::vector<Bytes>& key_packages, const PrevState& prev_state) {
    // The whole list of key packages travels in one request, so a single run covers all the
    // additions.
    return run<AddMembersResult>(
        rt, ctx,
        wire::AddMembersRequest<V>{signature_public_key, ciphersuite, group_id, key_packages, view(prev_state)});
}

Result<RemoveMembersResult> remove_members(const Runtime& rt, const Context& ctx, ByteView signature_public_key,
                                           std::int64_t ciphersuite, ByteView group_id,
                                           const std::vector<std::string>& member_device_ids,
                                           const PrevState& prev_state) {
    // Members are named by device id here, whereas add_members() takes their key packages.
    return run<RemoveMembersResult>(
        rt, ctx,
        wire::RemoveMembersRequest<V>{signature_public_key, ciphersuite, group_id, member_device_ids,
                                      view(prev_state)});
}

Result<JoinResult> join_group(const Runtime& rt, const Context& ctx, const PrevState& prev_state, ByteView welcome,
                              ByteView expected_signature_public_key) {
    // Starts as nullopt and is set only for a key with at least one byte, since a present but
    // empty view would be a different value from an absent one.
    std::optional<ByteView> expected;
    if (!expected_signature_public_key.empty()) expected = expected_signature_public_key;
    // The order here is that of the request's fields, not of the parameters: welcome comes before
    // the state, although the function takes prev_state first.
    return run<JoinResult>(rt, ctx, wire::JoinGroupRequest<V>{welcome, view(prev_state), expected});
}

Result<EncryptResult> encrypt_message(const Runtime& rt, const Context& ctx, ByteView signature_public_key,
                                      std::int64_t ciphersuite, ByteView group_id, ByteView plaintext,
                                      const PrevState& prev_state) {
    // group_id and plaintext are adjacent byte views, so their order must be kept by hand.
    return run<EncryptResult>(
        rt, ctx,
        wire::EncryptMessageRequest<V>{signature_public_key, ciphersuite, group_id, plaintext, view(prev_state)});
}

Result<IncomingResult> process_incoming(const Runtime& rt, const Context& ctx, ByteView group_id, ByteView message,
                                        const PrevState& prev_state) {
    return run<IncomingResult>(rt, ctx, wire::ProcessIncomingRequest<V>{group_id, message, view(prev_state)});
}

Result<IncomingBatchResult> process_incoming_batch(const Runtime& rt, const Context& ctx,
                                                   const std::vector<Bytes>& group_ids,
                                                   const std::vector<Bytes>& messages, const PrevState& prev_state) {
    // The lists pair up by index and must have equal lengths: groups {A, A, B} with messages {m0,
    // m1, m2} assign m0 and m1 to A and m2 to B. One prev_state serves the whole batch.
    return run<IncomingBatchResult>(rt, ctx,
                                    wire::ProcessIncomingBatchRequest<V>{group_ids, messages, view(prev_state)});
}

Result<DeleteGroupResult> delete_group(const Runtime& rt, const Context& ctx, ByteView group_id,
                                       const PrevState& prev_state) {
    // prev_state is only read, so after a successful run the caller still holds the old blob.
    return run<DeleteGroupResult>(rt, ctx, wire::DeleteGroupRequest<V>{group_id, view(prev_state)});
}

Result<HasGroupResult> has_group(const Runtime& rt, const Context& ctx, ByteView group_id, const PrevState& prev_state) {
    return run<HasGroupResult>(rt, ctx, wire::HasGroupRequest<V>{group_id, view(prev_state)});
}

Result<GroupEpochResult> group_epoch(const Runtime& rt, const Context& ctx, ByteView group_id,
                                     const PrevState& prev_state) {
    return run<GroupEpochResult>(rt, ctx, wire::GroupEpochRequest<V>{group_id, view(prev_state)});
}

Result<SafetyNumberResult> safety_number(const Runtime& rt, const Context& ctx, const std::vector<Bytes>& local_keys,
                                         const std::vector<Bytes>& remote_keys) {
    // Takes no prev_state, as both key lists come from the caller. They have the same type, so
    // local must stay before remote.
    return run<SafetyNumberResult>(rt, ctx, wire::SafetyNumberRequest<V>{local_keys, remote_keys});
}

Result<EncryptMediaFileResult> encrypt_media_file(const Runtime& rt, const Context& ctx, const std::string& input_path,
                                                  const std::string& output_path) {
    // The request holds the two paths, not the file's contents. The kind must be named, because
    // run() defaults to RunKind::operation, whose time limit a large file could exceed.
    return run<EncryptMediaFileResult>(rt, ctx, wire::EncryptMediaFileRequest<V>{input_path, output_path, 0},
                                       RunKind::media);
}

Result<DecryptMediaFileResult> decrypt_media_file(const Runtime& rt, const Context& ctx, const std::string& input_path,
                                                  const std::string& output_path, ByteView key) {
    // Unlike encryption, the request carries no chunk size, but it does need the key. It is a
    // media run for the same reason.
    return run<DecryptMediaFileResult>(rt, ctx, wire::DecryptMediaFileRequest<V>{input_path, output_path, key},
                                       RunKind::media);
}

}  // namespace tv::host::agent_runner
