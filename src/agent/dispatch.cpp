/*
 * Parses the request, then hands its members to the named operation or answers a parse failure
 * with an envelope.
 */
#include "agent/dispatch.hpp"

#include "agent/command.hpp"
#include "agent/wire/result_writer.hpp"

namespace tv::agent {

std::string handle_request(std::string input) {
    auto command = parse_command(input);
    if (!command) {
        ops::detail::release_input(input);
        return wire::failure_envelope("parse command: " + command.error().text());
    }
    // The members are views into input, so its text must stay in place until the operation has
    // read them.
    return command->op->run(command->members, input);
}

}  // namespace tv::agent
