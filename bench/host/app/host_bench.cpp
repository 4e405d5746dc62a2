// Bound-call overhead of the host without a window. Run it inside
// tests/rig/session (it needs the keyring for sealing); bench/README.md
// describes what each mode prints.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "modes.hpp"

namespace {

// Splits at commas and keeps the positive numbers in their order, repeats included. atoi gives 0
// for an item that does not start with a number, so "1,x,-3,32" becomes {1, 32}, and a text with
// nothing usable becomes an empty list.
std::vector<int> int_list(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        const int v = std::atoi(item.c_str());
        if (v > 0) out.push_back(v);
    }
    return out;
}

int usage() {
    std::fprintf(stderr,
                 "usage: host_bench kv [pairs]                         (default 2000)\n"
                 "       host_bench mls <sealwright> [runs] [keys,...] (default 40 runs, states of 1,32 keys)\n"
                 "       host_bench catchup <sealwright> [messages] [rounds] [chats]\n"
                 "                                                     (default 1000 messages, 2 rounds, 20 chats)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // argc counts the program name and the mode, so the upper bound admits one optional argument
    // and sends a longer command line to usage().
    if (mode == "kv" && argc <= 3) {
        const int pairs = argc > 2 ? std::atoi(argv[2]) : 2000;
        return pairs > 0 ? tv::bench::bench_kv(pairs) : usage();
    }
    if (mode == "mls" && argc >= 3 && argc <= 5) {
        const int runs = argc > 3 ? std::atoi(argv[3]) : 40;
        const auto keys = int_list(argc > 4 ? argv[4] : "1,32");
        // Both values are checked before the bench starts: an unparsable run count reads as 0 and
        // ends in usage(), as does an empty key list.
        return runs > 0 && !keys.empty() ? tv::bench::bench_mls(argv[2], runs, keys) : usage();
    }
    if (mode == "catchup" && argc >= 3 && argc <= 6) {
        const int messages = argc > 3 ? std::atoi(argv[3]) : 1000;
        const int rounds = argc > 4 ? std::atoi(argv[4]) : 2;
        const int chats = argc > 5 ? std::atoi(argv[5]) : 20;
        // Zero chats is accepted, while messages and rounds must be positive.
        return messages > 0 && rounds > 0 && chats >= 0 ? tv::bench::bench_catchup(argv[2], messages, rounds, chats)
                                                        : usage();
    }
    return usage();
}
