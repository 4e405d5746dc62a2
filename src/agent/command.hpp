#pragma once
// Decoding one command: the strict parse of the JSON object into an
// operation and its fields, then the base64 fields in the operation's order.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/agent_error.hpp"
#include "agent/fields.hpp"
#include "common/error.hpp"

namespace tv::agent {

// An operation's result object (JSON text) or its failure.
using OpResult = std::expected<std::string, AgentError>;
using OpHandler = OpResult (*)(Fields&);

struct OpSpec {
    std::string_view name;
    // In the order the base64 fields are decoded; the first bad one decides
    // the error.
    std::span<const FieldSpec> fields;
    OpHandler run;
};

struct ParsedCommand {
    const OpSpec* op = nullptr;
    nlohmann::json object;
};

// Refuses anything but one object naming a known op (exact letter case) with
// exactly that op's keys, each of the right type and width. The error text is
// the reader's description, without a prefix.
Result<ParsedCommand> parse_command(std::string_view input, std::span<const OpSpec> ops);

// Decodes the base64 fields in the op's order; the error text is
// "field <name>: invalid base64: <description>", list items named like
// key_packages[2].
Result<Fields> decode_fields(ParsedCommand command);

}  // namespace tv::agent
