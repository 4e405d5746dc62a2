// Command decoding on arbitrary input: never crashes, and whatever the
// outcome, the reply is one line of valid JSON with the envelope's keys.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/command.hpp"
#include "agent/dispatch.hpp"
#include "agent/ops/requests.hpp"
#include "common/strict_json.hpp"

namespace {

void check_envelope(const std::string& line) {
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
    auto doc = tv::json::read_strict(std::string_view(line).substr(0, line.size() - 1));
    if (!doc || !doc->is_object() || !doc->contains("ok")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto parsed = tv::agent::parse_command(input, tv::agent::ops::kOps);
    if (!parsed) {
        check_envelope(tv::agent::failure_envelope("parse command: " + parsed.error().text()));
        return 0;
    }
    const auto* op = parsed->op;
    auto fields = tv::agent::decode_fields(std::move(*parsed));
    if (!fields) {
        check_envelope(tv::agent::failure_envelope(fields.error().text()));
        return 0;
    }
    // Media operations would read and write the paths they are given; the
    // rest only touch their own keystore.
    if (op->name == "encrypt_media_file" || op->name == "decrypt_media_file") return 0;
    auto result = op->run(*fields);
    check_envelope(result ? tv::agent::success_envelope(*result) : tv::agent::failure_envelope(result.error().text()));
    return 0;
}
