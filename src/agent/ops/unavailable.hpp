#pragma once
// Group operations need the MLS library, which this build does not carry
// yet. They decode and check everything they can, then say so plainly
// instead of pretending to succeed.
#include <string>
#include <string_view>

#include "agent/agent_error.hpp"

namespace tv::agent::ops {

inline AgentError group_operations_unavailable(std::string_view step_prefix) {
    return AgentError::mls(std::string(step_prefix) + "group operations are not available in this build");
}

}  // namespace tv::agent::ops
