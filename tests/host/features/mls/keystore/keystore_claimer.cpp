// keystore_claimer <host> <namespace> <n>: claims the older layout for the
// namespace and kills itself with SIGKILL just before its n-th rename or
// unlink (never, for 0), so that a test can end a claim at each of its file
// changes as a crash would. Prints "moved" or "not moved" when the claim
// returns, and its error on standard error.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/features/mls/keystore/store.hpp"

namespace {

long kill_before = 0;
long changes = 0;

void count_change() {
    if (++changes == kill_before) ::raise(SIGKILL);
}

}  // namespace

// The keystore's own calls bind to these definitions, which count and then
// do the same through the *at forms.
extern "C" int rename(const char* from, const char* to) noexcept {
    count_change();
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int unlink(const char* path) noexcept {
    count_change();
    return ::unlinkat(AT_FDCWD, path, 0);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: keystore_claimer <host> <namespace> <n>\n");
        return 2;
    }
    kill_before = std::strtol(argv[3], nullptr, 10);
    auto store = tv::host::keystore::Store::open(argv[1]);
    if (!store) {
        std::fprintf(stderr, "keystore_claimer: %s\n", store.error().text().c_str());
        return 1;
    }
    auto session = (*store)->lock();
    if (!session) {
        std::fprintf(stderr, "keystore_claimer: %s\n", session.error().text().c_str());
        return 1;
    }
    const auto outcome = session->claim_legacy(argv[2]);
    std::printf("%s\n", outcome.moved ? "moved" : "not moved");
    if (!outcome.status) std::fprintf(stderr, "keystore_claimer: %s\n", outcome.status.error().text().c_str());
    return outcome.status ? 0 : 1;
}
