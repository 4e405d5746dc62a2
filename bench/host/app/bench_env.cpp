/*
 * Answers two questions about the surroundings: whether the session marker is set in the
 * environment, and which file system holds a path.
 */
#include "bench_env.hpp"

#include <sys/vfs.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tv::bench {

bool inside_test_session() {
    // Only the exact value "1" passes; unset, empty or "true" is refused.
    const char* v = std::getenv("TESSIVANE_TEST_SESSION");
    if (v != nullptr && std::string_view(v) == "1") return true;
    std::fprintf(stderr,
                 "host_bench: run it inside tests/rig/session; it writes to the user's config folder and keyring\n");
    return false;
}

std::string file_system_name(const std::string& path) {
    struct statfs s {};
    if (::statfs(path.c_str(), &s) != 0) return "unknown";
    // The cast gives an unsigned comparison, as f_type may be a signed type. An unlisted type such
    // as 0x6969 comes out as "fs type 0x6969".
    switch (static_cast<unsigned long>(s.f_type)) {
        case 0xEF53UL: return "ext4";
        case 0x01021994UL: return "tmpfs";
        case 0x9123683EUL: return "btrfs";
        case 0x58465342UL: return "xfs";
        case 0x794C7630UL: return "overlayfs";
        default: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "fs type 0x%lx", static_cast<unsigned long>(s.f_type));
            return hex;
        }
    }
}

}  // namespace tv::bench
