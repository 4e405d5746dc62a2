#pragma once
// One run of the agent, minus the process plumbing: the raw standard input
// in, the envelope line (with its "\n") out. Never fails: every fault becomes
// a failure envelope.
#include <string>
#include <string_view>

namespace tv::agent {

// Takes the input over and frees it as soon as it is parsed.
std::string handle_request(std::string input);

// {"error":text,"ok":false} followed by "\n".
std::string failure_envelope(std::string_view text);
// {"ok":true,"result":result_json} followed by "\n", made in the result's
// own buffer (JsonObject leaves room for it).
std::string success_envelope(std::string result_json);

}  // namespace tv::agent
