#include "agent/dispatch.hpp"

#include "agent/command.hpp"
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"

namespace tv::agent {

std::string failure_envelope(std::string_view text) {
    std::string out = "{\"error\":";
    append_json_string(out, text);
    out.append(",\"ok\":false}\n");
    return out;
}

std::string success_envelope(std::string result_json) {
    static constexpr std::string_view kHead = "{\"ok\":true,\"result\":";
    result_json.insert(0, kHead);
    result_json.append("}\n");
    return result_json;
}

std::string handle_request(std::string input) {
    auto parsed = parse_command(input, ops::kOps);
    // The parsed command holds its own copies; a large state's input text
    // goes now so the buffers that follow can reuse its memory.
    std::string().swap(input);
    if (!parsed) return failure_envelope("parse command: " + parsed.error().text());
    const OpEntry* op = parsed->op;
    auto fields = decode_fields(std::move(*parsed));
    if (!fields) return failure_envelope(fields.error().text());
    auto result = op->run(*fields);
    if (!result) return failure_envelope(result.error().text());
    return success_envelope(std::move(*result));
}

}  // namespace tv::agent
