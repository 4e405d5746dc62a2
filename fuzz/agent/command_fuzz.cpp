// Command decoding on arbitrary input: never crashes, and whatever the
// outcome, the reply is one line of valid JSON with the envelope's keys.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/command.hpp"
#include "agent/dispatch.hpp"
#include "common/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    // Media operations would read and write the paths they are given; the
    // rest only touch their own keystore.
    if (auto command = tv::agent::parse_command(input);
        command && (command->op->name == "encrypt_media_file" || command->op->name == "decrypt_media_file")) {
        return 0;
    }
    const std::string line = tv::agent::handle_request(std::move(input));
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
    auto doc = tv::json::read_strict(std::string_view(line).substr(0, line.size() - 1));
    if (!doc || !doc->is_object() || !doc->contains("ok")) std::abort();
    return 0;
}
