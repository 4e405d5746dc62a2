/*
 * Turns the results of two operations into JSON bytes and back. Decoding parses without exceptions
 * and checks each required member's presence and type before reading it, so unsuitable bytes end
 * in nullopt.
 */
#include "host/features/mls/kept_results.hpp"

namespace tv::host::mls {
namespace {

using nlohmann::json;

// Compact output; invalid UTF-8 is replaced, where the default handler would throw.
Bytes dump(const json& j) { return to_bytes(j.dump(-1, ' ', false, json::error_handler_t::replace)); }

std::optional<json> parse_object(ByteView bytes) {
    // With exceptions off, a failed parse yields a discarded value, which is no object either, so
    // the next test covers both cases.
    json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return j;
}

// contains() must come first: operator[] on a const object requires the key to exist.
bool has(const json& j, const char* key, json::value_t type) { return j.contains(key) && j[key].type() == type; }
// The parser stores a non-negative number such as 5 as unsigned, so comparing with the signed type
// alone would refuse it; is_number_integer() accepts both.
bool has_integer(const json& j, const char* key) { return j.contains(key) && j[key].is_number_integer(); }

}  // namespace

Bytes encode_kept(const NativeProcessIncoming& r) { return dump(to_json(r)); }
Bytes encode_kept(const NativeJoinGroup& r) { return dump(to_json(r)); }

template <>
std::optional<NativeProcessIncoming> decode_kept<NativeProcessIncoming>(ByteView bytes) {
    auto j = parse_object(bytes);
    if (!j || !has(*j, "kind", json::value_t::string) || !has_integer(*j, "epoch") ||
        !has(*j, "sender", json::value_t::string)) {
        return std::nullopt;
    }
    NativeProcessIncoming r{(*j)["kind"].get<std::string>(), std::nullopt, (*j)["epoch"].get<std::int64_t>(),
                            (*j)["sender"].get<std::string>()};
    // Optional: absence leaves nullopt, but a present value that is not a string, null included,
    // rejects the record.
    if (j->contains("plaintext")) {
        if (!(*j)["plaintext"].is_string()) return std::nullopt;
        r.plaintext = (*j)["plaintext"].get<std::string>();
    }
    return r;
}

template <>
std::optional<NativeJoinGroup> decode_kept<NativeJoinGroup>(ByteView bytes) {
    auto j = parse_object(bytes);
    if (!j || !has(*j, "groupId", json::value_t::string) || !has_integer(*j, "epoch") ||
        !has(*j, "leafSignaturePublicKey", json::value_t::string)) {
        return std::nullopt;
    }
    return NativeJoinGroup{(*j)["groupId"].get<std::string>(), (*j)["epoch"].get<std::int64_t>(),
                           (*j)["leafSignaturePublicKey"].get<std::string>()};
}

}  // namespace tv::host::mls
