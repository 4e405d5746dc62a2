// TODO(mls): stand-in runner, see local_registry.hpp.
#include <cstdio>
#include <fstream>
#include <map>

#include "common/hex.hpp"
#include "local_registry.hpp"

namespace tv::mls::vectors {
namespace {
// Runs one vector file against one named check and reports how many of its cases pass. Checks
// enter the map through register_kind, called from initialisers in other source files before main
// starts; keeping the map as a function-local static means it exists at the first call, whatever
// order those initialisers run in. main then looks up the kind, parses the file and calls the
// check once per case.
std::map<std::string, Check, std::less<>>& registry() {
    static std::map<std::string, Check, std::less<>> r;
    return r;
}
}  // namespace

bool register_kind(std::string_view kind, Check check) {
    // emplace leaves an existing entry alone, so the first check registered under a name stays.
    registry().emplace(std::string(kind), check);
    return true;
}

Result<Bytes> hex_field(const nlohmann::json& j, std::string_view name) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return fail("field " + std::string(name) + " missing");
    auto b = hex::decode(it->get<std::string>());
    if (!b) return fail(Error::prefixed("field " + std::string(name) + ": ", b.error()));
    return b;
}

Result<std::uint64_t> uint_field(const nlohmann::json& j, std::string_view name) {
    auto it = j.find(name);
    // A value such as -1 or 1.5 is reported as missing too.
    if (it == j.end() || !it->is_number_unsigned()) return fail("field " + std::string(name) + " missing");
    return it->get<std::uint64_t>();
}

Status expect_eq(std::string_view what, ByteView got, ByteView want) {
    // Sizes are compared first because std::equal takes its length from got alone.
    if (got.size() == want.size() && std::equal(got.begin(), got.end(), want.begin())) return {};
    return fail(std::string(what) + ": got " + hex::encode(got) + ", want " + hex::encode(want));
}

}  // namespace tv::mls::vectors

int main(int argc, char** argv) {
    using namespace tv::mls::vectors;
    if (argc != 3) {
        std::fprintf(stderr, "usage: mls-vectors <kind> <file>\n");
        return 2;
    }
    auto it = registry().find(std::string_view(argv[1]));
    if (it == registry().end()) {
        std::fprintf(stderr, "mls-vectors: unknown kind %s\n", argv[1]);
        return 2;
    }
    std::ifstream in(argv[2]);
    // With exceptions off, a file that cannot be opened also ends up as a discarded value.
    nlohmann::json cases = nlohmann::json::parse(in, nullptr, false);
    if (cases.is_discarded()) {
        std::fprintf(stderr, "mls-vectors: %s is not JSON\n", argv[2]);
        return 2;
    }
    if (!cases.is_array()) cases = nlohmann::json::array({cases});
    std::size_t passed = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto r = it->second(cases[i]);
        if (r) {
            ++passed;
        } else {
            std::fprintf(stderr, "%s case %zu: %s\n", argv[1], i, r.error().text().c_str());
        }
    }
    std::printf("%s: %zu/%zu cases pass\n", argv[1], passed, cases.size());
    // Exit status 1 means that a case failed, while 2 is kept for usage and input errors.
    return passed == cases.size() ? 0 : 1;
}
