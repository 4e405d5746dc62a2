/*
 * Turns the request text into a Command by a strict parse of its members and a linear search of
 * the op table. An unknown op gives an error that lists the table's names in table order.
 */
#include "agent/command.hpp"

#include "agent/wire/request_reader.hpp"

namespace tv::agent {

Result<Command> parse_command(std::string_view input) {
    TV_TRY(members, json::read_strict_members(input, "a command object"));
    const auto* op_member = wire::detail::find_member(*members, "op");
    if (op_member == nullptr) return fail("missing field `op`");
    TV_TRY(name, wire::detail::parse_text("op", op_member->value));
    for (const auto& entry : ops::kOps) {
        // The loop binds by reference, so this pointer refers to the table's own entry and not to
        // a copy that dies with the loop.
        if (entry.name == *name) return Command{&entry, std::move(*members)};
    }
    std::string names;
    for (std::size_t i = 0; i < ops::kOps.size(); ++i) {
        if (i) names += ", ";
        names += wire::quoted_name(ops::kOps[i].name);
    }
    // The op text goes through the envelope writer, which escapes it.
    return fail("unknown op " + wire::quoted_name(*name) + ", expected one of " + names);
}

}  // namespace tv::agent
