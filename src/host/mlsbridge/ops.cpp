/*
 * Turns typed calls into commands for the agent. A function here starts a JSON object with
 * `request`, adds its arguments under the agent's key names, and passes it to `run`, which makes
 * the call and decodes the reply into the function's result record. Nothing is remembered between
 * calls: earlier state goes in as `prev_state`, and the operations that yield a state return it in
 * the record's `state` field for the caller to keep.
 */
#include "host/mlsbridge/ops.hpp"

namespace tv::host::mlsbridge {
namespace {

using Request = nlohmann::ordered_json;

// The ordered JSON type keeps insertion order, so "op" stays the first key, followed by the
// arguments in the order they are added.
Request request(const char* op) {
    Request r = Request::object();
    r["op"] = op;
    return r;
}

// T selects both the return type and, through overload resolution, the `decode` that reads the
// reply. A new operation therefore needs a record and a matching decode overload.
template <class T>
Result<T> run(const Runtime& rt, const Context& ctx, const Request& req) {
    auto result = call(rt, ctx, req);
    if (!result) return fail(result.error());
    // Value-initialised because decode leaves a field alone when its key is missing or null; such
    // a field then reads as zero or empty.
    T out{};
    // A record that failed halfway through decoding is dropped here, so callers see either a fully
    // read one or the error.
    if (auto st = decode(*result, out); !st) return fail(st.error());
    return out;
}

}  // namespace

Result<VersionResult> version(const Runtime& rt, const Context& ctx) {
    return run<VersionResult>(rt, ctx, request("version"));
}

Result<IdentityResult> create_identity(const Runtime& rt, const Context& ctx, const std::string& device_id,
                                       const PrevState& prev_state) {
    auto r = request("create_identity");
    r["device_id"] = device_id;
    // Byte values go through wire_bytes because JSON has no byte type, whereas text such as the
    // device id is set directly.
    r["prev_state"] = wire_bytes(prev_state);
    return run<IdentityResult>(rt, ctx, r);
}

Result<KeyPackagesResult> generate_key_packages(const Runtime& rt, const Context& ctx, const std::string& device_id,
                                                ByteView signature_public_key, std::int64_t ciphersuite,
                                                std::int64_t count, bool last_resort, const PrevState& prev_state) {
    auto r = request("generate_key_packages");
    r["device_id"] = device_id;
    r["signature_public_key"] = wire_bytes(signature_public_key);
    r["ciphersuite"] = ciphersuite;
    // Sent as given: neither the count nor the ciphersuite is range-checked on this side.
    r["count"] = count;
    r["last_resort"] = last_resort;
    r["prev_state"] = wire_bytes(prev_state);
    return run<KeyPackagesResult>(rt, ctx, r);
}

Result<CreateGroupResult> create_group(const Runtime& rt, const Context& ctx, const std::string& device_id,
                                       ByteView signature_public_key, std::int64_t ciphersuite, ByteView group_id,
                                       const PrevState& prev_state) {
    auto r = request("create_group");
    r["device_id"] = device_id;
    r["signature_public_key"] = wire_bytes(signature_public_key);
    r["ciphersuite"] = ciphersuite;
    // The group id is an argument here, yet the result has a `group_id` field too, filled from the
    // reply.
    r["group_id"] = wire_bytes(group_id);
    r["prev_state"] = wire_bytes(prev_state);
    return run<CreateGroupResult>(rt, ctx, r);
}

Result<AddMembersResult> add_members(const Runtime& rt, const Context& ctx, ByteView signature_public_key,
                                     std::int64_t ciphersuite, ByteView group_id,
                                     const std::vector<Bytes>& key_packages, const PrevState& prev_state) {
    auto r = request("add_members");
    r["signature_public_key"] = wire_bytes(signature_public_key);
    r["ciphersuite"] = ciphersuite;
    r["group_id"] = wire_bytes(group_id);
    // An empty vector is sent as an empty array, not as null.
    r["key_packages"] = wire_bytes_list(key_packages);
    r["prev_state"] = wire_bytes(prev_state);
    return run<AddMembersResult>(rt, ctx, r);
}

Result<RemoveMembersResult> remove_members(const Runtime& rt, const Context& ctx, ByteView signature_public_key,
                                           std::int64_t ciphersuite, ByteView group_id,
                                           const std::vector<std::string>& member_device_ids,
                                           const PrevState& prev_state) {
    auto r = request("remove_members");
    r["signature_public_key"] = wire_bytes(signature_public_key);
    r["ciphersuite"] = ciphersuite;
    r["group_id"] = wire_bytes(group_id);
    // Device ids are text, so the vector becomes an array of strings with no base64 step, unlike
    // the key packages in add_members.
    r["member_device_ids"] = member_device_ids;
    r["prev_state"] = wire_bytes(prev_state);
    return run<RemoveMembersResult>(rt, ctx, r);
}

// Mind the argument order: `prev_state` comes before the welcome here, while the other operations
// that take it have it last.
Result<JoinResult> join_group(const Runtime& rt, const Context& ctx, const PrevState& prev_state, ByteView welcome,
                              ByteView expected_signature_public_key) {
    auto r = request("join_group");
    r["welcome"] = wire_bytes(welcome);
    r["prev_state"] = wire_bytes(prev_state);
    // Without an expected key the field is left out altogether. Encoding the empty view would send
    // "", which is a value, not an absence.
    if (!expected_signature_public_key.empty()) {
        r["expected_signature_public_key"] = wire_bytes(expected_signature_public_key);
    }
    return run<JoinResult>(rt, ctx, r);
}

Result<EncryptResult> encrypt_message(const Runtime& rt, const Context& ctx, ByteView signature_public_key,
                                      std::int64_t ciphersuite, ByteView group_id, ByteView plaintext,
                                      const PrevState& prev_state) {
    auto r = request("encrypt_message");
    r["signature_public_key"] = wire_bytes(signature_public_key);
    r["ciphersuite"] = ciphersuite;
    r["group_id"] = wire_bytes(group_id);
    // An empty plaintext is still sent, as "", so the key is present in every request.
    r["plaintext"] = wire_bytes(plaintext);
    r["prev_state"] = wire_bytes(prev_state);
    return run<EncryptResult>(rt, ctx, r);
}

// Needs no signature key or ciphersuite, unlike encrypt_message. The result's `kind` is the
// agent's text, and `plaintext` may be absent, so check it before use.
Result<IncomingResult> process_incoming(const Runtime& rt, const Context& ctx, ByteView group_id, ByteView message,
                                        const PrevState& prev_state) {
    auto r = request("process_incoming");
    r["group_id"] = wire_bytes(group_id);
    r["message"] = wire_bytes(message);
    r["prev_state"] = wire_bytes(prev_state);
    return run<IncomingResult>(rt, ctx, r);
}

Result<DeleteGroupResult> delete_group(const Runtime& rt, const Context& ctx, ByteView group_id,
                                       const PrevState& prev_state) {
    auto r = request("delete_group");
    r["group_id"] = wire_bytes(group_id);
    r["prev_state"] = wire_bytes(prev_state);
    return run<DeleteGroupResult>(rt, ctx, r);
}

// A reply without the "has_group" key decodes to false, the same answer as an explicit false.
Result<HasGroupResult> has_group(const Runtime& rt, const Context& ctx, ByteView group_id, const PrevState& prev_state) {
    auto r = request("has_group");
    r["group_id"] = wire_bytes(group_id);
    r["prev_state"] = wire_bytes(prev_state);
    return run<HasGroupResult>(rt, ctx, r);
}

// An epoch of 0 can come from the agent or from a reply that lacks the key; the record does not
// tell them apart.
Result<GroupEpochResult> group_epoch(const Runtime& rt, const Context& ctx, ByteView group_id,
                                     const PrevState& prev_state) {
    auto r = request("group_epoch");
    r["group_id"] = wire_bytes(group_id);
    r["prev_state"] = wire_bytes(prev_state);
    return run<GroupEpochResult>(rt, ctx, r);
}

// Works from the given keys alone, with no `prev_state`. Both lists are sent in the caller's
// order, and which is local and which remote is told by the key names.
Result<SafetyNumberResult> safety_number(const Runtime& rt, const Context& ctx, const std::vector<Bytes>& local_keys,
                                         const std::vector<Bytes>& remote_keys) {
    auto r = request("safety_number");
    r["local_keys"] = wire_bytes_list(local_keys);
    r["remote_keys"] = wire_bytes_list(remote_keys);
    return run<SafetyNumberResult>(rt, ctx, r);
}

// Only the two paths go into the request, so the file's content is never held in this JSON,
// whatever its size. The result carries the key that decrypt_media_file asks for, so the caller
// must keep it.
Result<EncryptMediaFileResult> encrypt_media_file(const Runtime& rt, const Context& ctx, const std::string& input_path,
                                                  const std::string& output_path) {
    auto r = request("encrypt_media_file");
    r["input_path"] = input_path;
    r["output_path"] = output_path;
    // Fixed here, not a parameter; the size reported by the agent comes back in the result's
    // `chunk_size`.
    r["chunk_size"] = std::uint32_t{0};
    return run<EncryptMediaFileResult>(rt, ctx, r);
}

// Takes just the key from the encryption result; `alg` and `chunk_size` are not sent back.
Result<DecryptMediaFileResult> decrypt_media_file(const Runtime& rt, const Context& ctx, const std::string& input_path,
                                                  const std::string& output_path, ByteView key) {
    auto r = request("decrypt_media_file");
    r["input_path"] = input_path;
    r["output_path"] = output_path;
    r["key"] = wire_bytes(key);
    return run<DecryptMediaFileResult>(rt, ctx, r);
}

}  // namespace tv::host::mlsbridge
