// A stand-in for the agent that answers generate_key_packages, and nothing
// else, with key packages whose lifetime ended weeks ago: made by the
// agent's own code from the device's state (its identity, signed with its
// key) as the agent would have made them 100 days back. For tests of what an
// instance does with such packages, without setting any process's clock back.
// One command on standard input, one reply line on standard output.
#include <iostream>
#include <iterator>
#include <string>

#include "agent/command.hpp"
#include "agent/group_steps.hpp"
#include "agent/ops/table.hpp"
#include "agent/wire/result_writer.hpp"

namespace {

namespace wire = tv::agent::wire;

constexpr std::uint64_t kBack = 100ull * 24 * 3600;

tv::Result<wire::KeyPackagesResult> ended(wire::GenerateKeyPackagesRequest<>& request) {
    const std::uint64_t now = tv::agent::now_seconds();
    return tv::agent::ops::generate_key_packages_at(request, now > kBack ? now - kBack : 0);
}

}  // namespace

int main() {
    std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    auto command = tv::agent::parse_command(input);
    std::string reply;
    if (!command) {
        reply = wire::failure_envelope("parse command: " + command.error().text());
    } else if (command->op->name != wire::GenerateKeyPackagesRequest<>::op) {
        reply = wire::failure_envelope("only generate_key_packages is made here");
    } else {
        reply = tv::agent::ops::detail::run<&ended>(command->members, input);
    }
    std::cout << reply << std::flush;
    return std::cout ? 0 : 2;
}
