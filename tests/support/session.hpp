#pragma once
// Guards for tests that must only run inside the throw-away session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tv::test {

namespace fs = std::filesystem;

// The Secret Service tests must never touch a real user's keyring.
inline void require_test_session() {
    ASSERT_NE(std::getenv("TESSIVANE_TEST_SESSION"), nullptr)
        << "run under tests/rig/session (private bus and keyring)";
}

}  // namespace tv::test
