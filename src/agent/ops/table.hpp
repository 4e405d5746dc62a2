#pragma once
// The dispatch table: every operation by name, each entry reading its
// request record from the command's members and writing its result record
// through their field tables, and wiping every buffer that carried a secret
// on the way (the request with its state or key, the result, the command).
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "agent/ops/ops.hpp"
#include "agent/wire/request_reader.hpp"
#include "agent/wire/result_writer.hpp"
#include "agent/wire/wipe.hpp"
#include "common/strict_json.hpp"

namespace tv::agent::ops {

// `run` decodes the request from the command's members, runs the handler
// and gives the reply line, success or failure. `input` is the command's
// text, which the members point into: it is wiped and released as soon as
// the request is decoded, since it carries the state and its memory is the
// next buffer's.
struct OpEntry {
    std::string_view name;
    std::string (*run)(std::span<const json::RawMember> members, std::string& input);
};

namespace detail {

template <class F>
struct handler_of;
template <class Req, class Res>
struct handler_of<Result<Res> (*)(Req&)> {
    using request = Req;
};

// Overwrites and frees the command's text.
void release_input(std::string& input);

template <auto Handler>
std::string run(std::span<const json::RawMember> members, std::string& input) {
    using Request = typename handler_of<decltype(Handler)>::request;
    auto request = wire::read_request<Request>(members);
    release_input(input);
    if (!request) return wire::failure_envelope(request.error().text());
    auto result = Handler(*request);
    wire::wipe(*request);
    if (!result) return wire::failure_envelope(result.error().text());
    std::string reply = wire::success_envelope(*result);
    wire::wipe(*result);
    return reply;
}

template <auto Handler>
constexpr OpEntry entry() {
    return {handler_of<decltype(Handler)>::request::op, &run<Handler>};
}

}  // namespace detail

// In the order `version` lists them.
inline constexpr std::array<OpEntry, 16> kOps = {
    detail::entry<&create_identity>(),    detail::entry<&generate_key_packages>(),
    detail::entry<&create_group>(),       detail::entry<&add_members>(),
    detail::entry<&remove_members>(),     detail::entry<&join_group>(),
    detail::entry<&encrypt_message>(),    detail::entry<&process_incoming>(),
    detail::entry<&delete_group>(),       detail::entry<&has_group>(),
    detail::entry<&group_epoch>(),        detail::entry<&safety_number>(),
    detail::entry<&encrypt_media_file>(), detail::entry<&decrypt_media_file>(),
    detail::entry<&process_incoming_batch>(), detail::entry<&version>(),
};

}  // namespace tv::agent::ops
