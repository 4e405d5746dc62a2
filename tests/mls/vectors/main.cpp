// mls-vectors <kind> <file>: checks every case of an interoperability vector
// file, one line per case, then "N passed, M failed, K skipped". Cases of
// cipher suites we do not implement are skipped, so the public all-suite
// files can be fed in unchanged. Exits non-zero on any failure, when no case
// passed, on an unknown kind or an unreadable file.
#include <cstdio>
#include <fstream>
#include <map>

#include "common/hex.hpp"
#include "registry.hpp"

namespace tv::mls::vectors {

namespace {
std::map<std::string, CaseCheck, std::less<>>& kinds() {
    static std::map<std::string, CaseCheck, std::less<>> k;
    return k;
}
}  // namespace

bool register_kind(std::string_view kind, CaseCheck check) {
    kinds().emplace(std::string(kind), check);
    return true;
}

CaseCheck find_kind(std::string_view kind) {
    auto it = kinds().find(kind);
    return it == kinds().end() ? nullptr : it->second;
}

Result<Bytes> hex_field(const nlohmann::json& c, std::string_view name) {
    auto it = c.find(name);
    if (it == c.end() || !it->is_string()) return fail("field " + std::string(name) + " missing or not a string");
    auto b = hex::decode(it->get_ref<const std::string&>());
    if (!b) return fail(Error::prefixed("field " + std::string(name) + ": ", b.error()));
    return b;
}

Result<std::uint64_t> uint_field(const nlohmann::json& c, std::string_view name) {
    auto it = c.find(name);
    if (it == c.end() || !it->is_number_unsigned()) return fail("field " + std::string(name) + " missing or not an unsigned number");
    return it->get<std::uint64_t>();
}

Status expect_equal(std::string_view what, ByteView got, ByteView want) {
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
    std::string kind = argv[1];
    CaseCheck check = find_kind(kind);
    if (check == nullptr) {
        std::fprintf(stderr, "mls-vectors: unknown kind %s\n", kind.c_str());
        return 2;
    }
    std::ifstream in(argv[2]);
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) {
        std::fprintf(stderr, "mls-vectors: cannot read %s as JSON\n", argv[2]);
        return 2;
    }
    if (!doc.is_array()) doc = nlohmann::json::array({doc});  // a file with a single case

    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (std::size_t i = 0; i < doc.size(); ++i) {
        std::string why;
        try {
            auto r = check(doc[i]);
            if (!r && r.error().is(kOtherSuite)) {
                ++skipped;
                std::printf("skip %s #%zu: %s\n", kind.c_str(), i, r.error().text().c_str());
                continue;
            }
            if (!r) why = r.error().text();
        } catch (const nlohmann::json::exception& e) {
            why = std::string("malformed case: ") + e.what();
        }
        if (why.empty()) {
            ++passed;
            std::printf("ok %s #%zu\n", kind.c_str(), i);
        } else {
            ++failed;
            std::printf("FAIL %s #%zu: %s\n", kind.c_str(), i, why.c_str());
        }
    }
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed == 0 && passed > 0 ? 0 : 1;
}
