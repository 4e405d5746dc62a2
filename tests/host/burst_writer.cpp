// Saves two alternating values as fast as it can and prints the number of each
// completed save on its own line, until it is killed:
//   host_burst_writer kv <folder> <key>
//   host_burst_writer keystore <host> <namespace>
// The values are burst_value(0) and burst_value(1) from burst_values.hpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "burst_values.hpp"
#include "host/keystore/store.hpp"
#include "host/kv/store.hpp"

namespace {

int fail_with(const tv::Error& e) {
    std::fprintf(stderr, "burst_writer: %s\n", e.text().c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: host_burst_writer kv|keystore <folder|host> <key|namespace>\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "kv") {
        auto store = tv::host::kv::Store::open_folder(argv[2]);
        if (!store) return fail_with(store.error());
        for (unsigned long i = 0;; ++i) {
            if (auto st = (*store)->set(argv[3], tv::test::burst_value(i % 2)); !st) return fail_with(st.error());
            std::printf("%lu\n", i);
            std::fflush(stdout);
        }
    }
    if (mode == "keystore") {
        auto store = tv::host::keystore::Store::open(argv[2]);
        if (!store) return fail_with(store.error());
        for (unsigned long i = 0;; ++i) {
            auto st = (*store)->with_lock([&](tv::host::keystore::Store::Session& s) {
                return s.save_state(argv[3], tv::as_bytes(tv::test::burst_value(i % 2)));
            });
            if (!st) return fail_with(st.error());
            std::printf("%lu\n", i);
            std::fflush(stdout);
        }
    }
    std::fprintf(stderr, "burst_writer: unknown mode %s\n", mode.c_str());
    return 2;
}
