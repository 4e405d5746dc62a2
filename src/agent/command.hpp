#pragma once
// Decoding one command: the strict parse of the JSON object into an
// operation and its fields, then the base64 fields in the operation's order.
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/op_entry.hpp"
#include "common/error.hpp"

namespace tv::agent {

struct ParsedCommand {
    const OpEntry* op = nullptr;
    nlohmann::json object;
};

// Refuses anything but one object naming a known op (exact letter case) with
// exactly that op's keys, each of the right type and width. The error text is
// the reader's description, without a prefix.
Result<ParsedCommand> parse_command(std::string_view input, std::span<const OpEntry> ops);

// Decodes the base64 fields in the op's order; the error text is
// "field <name>: invalid base64: <description>", list items named like
// key_packages[2].
Result<Fields> decode_fields(ParsedCommand command);

}  // namespace tv::agent
