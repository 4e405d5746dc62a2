/*
 * Turns one JSON request into a process run, and the run's standard output back into a JSON value.
 * A request passes four stages in order: serialising, the run itself, strict parsing, then the
 * envelope's own fields. The first stage to fail ends the call with its error.
 */
#include "host/base/agent_runner/runner.hpp"

#include "common/json_write.hpp"
#include "common/strict_json.hpp"
#include "host/base/agent_runner/process_run.hpp"

namespace tv::host::agent_runner {
namespace {

constexpr std::size_t kMaxQuotedStderr = 300;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Trimming comes before the cut, so leading blank lines do not hide the message: "\n\nbad
// key\nmore" gives "bad key".
std::string first_line(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (auto nl = text.find('\n'); nl != std::string_view::npos) text = text.substr(0, nl);
    return std::string(text.substr(0, kMaxQuotedStderr));
}

Result<nlohmann::json> call(const Runtime& rt, const Context& ctx, const nlohmann::ordered_json& request,
                            RunKind kind) {
    std::string command;
    try {
        command = json::write_compact(request);
    } catch (const nlohmann::json::exception& e) {
        return fail(Error::prefixed("marshal command: ", Error(e.what())));
    }

    RunLimits limits;
    // A media run leaves time_limit unset, so only the context bounds its duration; the reply size
    // limit holds for both kinds.
    if (kind == RunKind::operation) limits.time_limit = rt.operation_time_limit;
    limits.max_output = rt.max_reply;
    auto run = run_process(rt.bin_path, as_bytes(command), ctx, limits);
    if (run.failure) {
        return fail(Error::wrapped("sealwright exec: " + run.failure->text() + " (stderr: " + first_line(run.err) + ")",
                                   *run.failure));
    }

    // Read strictly, which also passes over a long string (the state) in
    // blocks rather than character by character.
    auto read = json::read_strict(run.out);
    if (!read) return fail(Error::prefixed("sealwright output: ", read.error()));
    nlohmann::json envelope = std::move(*read);
    // A null envelope passes this test but leaves ok false, so it ends below as "sealwright: "
    // with no text.
    if (!envelope.is_object() && !envelope.is_null()) {
        return fail(Error::prefixed("sealwright output: ",
                                    Error("json: cannot unmarshal " + std::string(envelope.type_name()) +
                                          " into runtimeEnvelope")));
    }
    bool ok = false;
    std::string agent_error;
    const nlohmann::json* result = nullptr;
    if (envelope.is_object()) {
        if (auto it = envelope.find("ok"); it != envelope.end() && !it->is_null()) {
            if (!it->is_boolean()) return fail(Error::prefixed("sealwright output: ", Error("json: ok is not a boolean")));
            ok = it->get<bool>();
        }
        if (auto it = envelope.find("error"); it != envelope.end() && !it->is_null()) {
            if (!it->is_string()) return fail(Error::prefixed("sealwright output: ", Error("json: error is not a string")));
            agent_error = it->get<std::string>();
        }
        // A present null still gives a non-null pointer, which keeps it apart from a missing key.
        // The pointer looks into envelope, so envelope must outlive it.
        if (auto it = envelope.find("result"); it != envelope.end()) result = &*it;
    }
    // Tested before result, so a refusal without a result still reports the agent's text.
    if (!ok) return fail("sealwright: " + agent_error);
    if (result == nullptr) return fail("unexpected end of JSON input");
    return *result;
}

}  // namespace tv::host::agent_runner
