#pragma once
// Reading one command: the strict parse of the JSON object (its members'
// values kept as text, not built) and the operation its `op` names.
#include <string_view>
#include <vector>

#include "agent/ops/table.hpp"
#include "common/error.hpp"
#include "common/strict_json.hpp"

namespace tv::agent {

struct Command {
    const ops::OpEntry* op = nullptr;
    // Views into the input, which must outlive them.
    std::vector<json::RawMember> members;
};

// Refuses anything but one object naming a known op (exact letter case).
// The error text is the reader's description, without a prefix; the
// request's own keys are checked when the operation reads them.
Result<Command> parse_command(std::string_view input);

}  // namespace tv::agent
