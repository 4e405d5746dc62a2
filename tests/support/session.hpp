#pragma once
// Guards for tests that must only run inside the throw-away session.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tv::test {

namespace fs = std::filesystem;

// The Secret Service tests must never touch a real user's keyring. Outside
// the throw-away session this ends the whole test process at once: a failed
// assertion would only leave this function, and the test would go on to
// write into the real keyring.
inline void require_test_session() {
    if (std::getenv("TESSIVANE_TEST_SESSION") != nullptr) return;
    std::fputs("not inside the throw-away session: run under tests/rig/session (private bus and keyring); "
               "stopping before anything touches the real keyring\n",
               stderr);
    std::fflush(stderr);
    ::_exit(1);
}

}  // namespace tv::test
