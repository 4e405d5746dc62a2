// keystore_burst_writer <host> <namespace>: saves the two burst values
// alternately as sealed state, as fast as it can, and prints the number of
// each completed save on its own line, until it is killed.
#include <cstdio>

#include "host/features/mls/keystore/store.hpp"
#include "support/burst_values.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: keystore_burst_writer <host> <namespace>\n");
        return 2;
    }
    auto store = tv::host::keystore::Store::open(argv[1]);
    for (unsigned long i = 0; store; ++i) {
        auto st = (*store)->with_lock([&](tv::host::keystore::Store::Session& s) {
            return s.save_state(argv[2], tv::as_bytes(tv::test::burst_value(i % 2)));
        });
        if (!st) {
            std::fprintf(stderr, "keystore_burst_writer: %s\n", st.error().text().c_str());
            return 1;
        }
        std::printf("%lu\n", i);
        std::fflush(stdout);
    }
    std::fprintf(stderr, "keystore_burst_writer: %s\n", store.error().text().c_str());
    return 1;
}
