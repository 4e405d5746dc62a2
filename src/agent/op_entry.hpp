#pragma once
// What the dispatch table knows of an operation: its name, its request
// fields and its handler. Kept apart from the command parser so that the
// operations do not pull in the JSON reader.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "agent/agent_error.hpp"
#include "agent/fields.hpp"

namespace tv::agent {

// An operation's result object (JSON text) or its failure.
using OpResult = std::expected<std::string, AgentError>;
using OpHandler = OpResult (*)(Fields&);

struct OpEntry {
    std::string_view name;
    // In the order the base64 fields are decoded; the first bad one decides
    // the error.
    std::span<const FieldShape> fields;
    OpHandler run;
};

}  // namespace tv::agent
