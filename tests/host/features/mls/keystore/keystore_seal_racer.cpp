// keystore_seal_racer <host> <namespace> <gate>: opens the keystore, looks
// for the sealing key once, prints "ready", waits for a shared lock on the
// gate file (the test holds it exclusively until every racer is ready, then
// lets them all go at once), saves sealed state for the namespace and prints
// "saved". With no sealing key in the keyring, that save is the one that
// makes it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/features/mls/keystore/seal_key.hpp"
#include "host/features/mls/keystore/store.hpp"
#include "support/burst_values.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: keystore_seal_racer <host> <namespace> <gate>\n");
        return 2;
    }
    auto store = tv::host::keystore::Store::open(argv[1]);
    if (!store) {
        std::fprintf(stderr, "keystore_seal_racer: %s\n", store.error().text().c_str());
        return 1;
    }
    const int gate = ::open(argv[3], O_RDONLY | O_CLOEXEC);
    if (gate < 0) {
        std::perror("keystore_seal_racer: open gate");
        return 1;
    }
    // Connect to the secret store before the start, so that all racers
    // reach the sealing key at the same moment.
    if (auto key = tv::host::keystore::find_seal_key(); !key) {
        std::fprintf(stderr, "keystore_seal_racer: %s\n", key.error().text().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (::flock(gate, LOCK_SH) != 0) {
        if (errno != EINTR) {
            std::perror("keystore_seal_racer: lock gate");
            return 1;
        }
    }
    ::close(gate);
    auto st = (*store)->with_lock([&](tv::host::keystore::Store::Session& s) {
        return s.save_state(argv[2], tv::as_bytes(tv::test::burst_value(0)));
    });
    if (!st) {
        std::fprintf(stderr, "keystore_seal_racer: %s\n", st.error().text().c_str());
        return 1;
    }
    std::printf("saved\n");
    return 0;
}
