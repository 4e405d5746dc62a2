// kv_burst_writer <folder> <key>: saves the two burst values alternately as
// fast as it can and prints the number of each completed save on its own
// line, until it is killed.
#include <cstdio>

#include "host/features/storage/kv/store.hpp"
#include "support/burst_values.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_burst_writer <folder> <key>\n");
        return 2;
    }
    auto store = tv::host::kv::Store::open_folder(argv[1]);
    for (unsigned long i = 0; store; ++i) {
        if (auto st = (*store)->set(argv[2], tv::test::burst_value(i % 2)); !st) {
            std::fprintf(stderr, "kv_burst_writer: %s\n", st.error().text().c_str());
            return 1;
        }
        std::printf("%lu\n", i);
        std::fflush(stdout);
    }
    std::fprintf(stderr, "kv_burst_writer: %s\n", store.error().text().c_str());
    return 1;
}
