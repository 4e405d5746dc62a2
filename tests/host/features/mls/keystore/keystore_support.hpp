#pragma once
// A keystore for one test: the user's config folder points at a scratch
// folder, so each test starts with no instance folders at all. The sealing
// key lives in the session's keyring (tests/rig/session).
#include "host/features/mls/keystore/store.hpp"
#include "support/child.hpp"
#include "support/env.hpp"
#include "support/session.hpp"
#include "support/temp_dir.hpp"

namespace tv::test {

class KeystoreTest : public ::testing::Test {
protected:
    using Session = tv::host::keystore::Store::Session;

    void SetUp() override {
        require_test_session();
        auto s = tv::host::keystore::Store::open("chat.example.org:8443");
        ASSERT_TRUE(s) << s.error().text();
        store = std::move(*s);
    }
    fs::path folder() const { return store->folder(); }
    fs::path file(const std::string& name) const { return folder() / name; }

    // Runs f(Session&) under the lock and expects the lock to be granted.
    template <class F>
    auto locked(F&& f) {
        auto s = store->lock();
        EXPECT_TRUE(s) << s.error().text();
        return f(*s);
    }

    TempDir config;
    ScopedEnv env{"XDG_CONFIG_HOME", config.path().string()};
    std::unique_ptr<tv::host::keystore::Store> store;
};

}  // namespace tv::test
