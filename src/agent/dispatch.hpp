#pragma once
// One run of the agent, minus the process plumbing: the raw standard input
// in, the envelope line (with its "\n") out. Never fails: every fault becomes
// a failure envelope.
#include <string>

namespace tv::agent {

// Takes the input over; it is wiped and freed as soon as the request is
// decoded (it carries the state).
std::string handle_request(std::string input);

}  // namespace tv::agent
