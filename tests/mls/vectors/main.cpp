// mls-vectors <kind> <file> [<kind> <file>...]: checks every case of each
// interoperability vector file as the kind before it, one line per case,
// then "N passed, M failed, K skipped" over them all. Cases of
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

namespace {

struct Counts {
    int passed = 0;
    int failed = 0;
    int skipped = 0;
};

// Runs every case of `path` as `kind`; false when the file cannot be read.
bool run_file(const std::string& kind, tv::mls::vectors::CaseCheck check, const char* path, Counts& n) {
    using namespace tv::mls::vectors;
    std::ifstream in(path);
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) {
        std::fprintf(stderr, "mls-vectors: cannot read %s as JSON\n", path);
        return false;
    }
    if (!doc.is_array()) doc = nlohmann::json::array({doc});  // a file with a single case
    for (std::size_t i = 0; i < doc.size(); ++i) {
        std::string why;
        try {
            auto r = check(doc[i]);
            if (!r && r.error().is(kOtherSuite)) {
                ++n.skipped;
                std::printf("skip %s #%zu: %s\n", kind.c_str(), i, r.error().text().c_str());
                continue;
            }
            if (!r) why = r.error().text();
        } catch (const nlohmann::json::exception& e) {
            why = std::string("malformed case: ") + e.what();
        }
        if (why.empty()) {
            ++n.passed;
            std::printf("ok %s #%zu\n", kind.c_str(), i);
        } else {
            ++n.failed;
            std::printf("FAIL %s #%zu: %s\n", kind.c_str(), i, why.c_str());
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tv::mls::vectors;
    if (argc < 3 || argc % 2 != 1) {
        std::fprintf(stderr, "usage: mls-vectors <kind> <file> [<kind> <file>...]\n");
        return 2;
    }
    Counts n;
    for (int a = 1; a + 1 < argc; a += 2) {
        const std::string kind = argv[a];
        CaseCheck check = find_kind(kind);
        if (check == nullptr) {
            std::fprintf(stderr, "mls-vectors: unknown kind %s\n", kind.c_str());
            return 2;
        }
        if (!run_file(kind, check, argv[a + 1], n)) return 2;
    }
    std::printf("%d passed, %d failed, %d skipped\n", n.passed, n.failed, n.skipped);
    return n.failed == 0 && n.passed > 0 ? 0 : 1;
}
