// The host process ending abruptly in the middle of MLS bound calls through
// the real agent: killed outright at an arbitrary point of a burst, or exiting
// at a fault-injection point. The stored state always opens and is exactly
// the state before or after the call that was cut short.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/child.hpp"
#include "support/env.hpp"
#include "support/real_agent_app.hpp"
#include "support/session.hpp"
#include "support/temp_dir.hpp"
#include "support/test_seed.hpp"
#include "common/base64.hpp"
#include "host/features/mls/mls_service.hpp"
#include "host/app/bound_surface.hpp"
#include "host/features/mls/keystore/names.hpp"
#include "host/features/mls/keystore/store.hpp"
#include "support/scripted_shell.hpp"
#include "support/two_member_group.hpp"

namespace {

using nlohmann::json;

// The signature public keys (base64) that a state blob holds: the entries
// whose storage key is "SignatureKeyPair" + {"value":[…32 bytes…]} + 00 01.
std::set<std::string> signature_keys_in(const tv::Bytes& blob) {
    std::set<std::string> out;
    const json entries = json::parse(tv::to_string(blob));
    const std::string label = "SignatureKeyPair";
    for (const auto& entry : entries) {
        const auto key = entry.at(0).get<tv::Bytes>();
        const std::string text = tv::to_string(key);
        if (!text.starts_with(label) || key.size() < label.size() + 2) continue;
        const auto id = json::parse(text.substr(label.size(), text.size() - label.size() - 2));
        out.insert(tv::base64::encode(id.at("value").get<tv::Bytes>()));
    }
    return out;
}

// Tells when something is written in a folder, so that a kill can be aimed
// at the moment a save begins rather than left to chance.
class FolderWatch {
public:
    explicit FolderWatch(const std::filesystem::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MODIFY) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Forgets what has happened so far.
    void drain() {
        char buf[4096];
        while (::read(fd_, buf, sizeof buf) > 0) {
        }
    }
    // Waits (at most 10 s) for the next file to be created or written.
    bool next_write() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 10000) == 1;
    }

private:
    int fd_;
};

class AppMlsCrash : public ::testing::Test {
protected:
    AppMlsCrash()
        : config_("XDG_CONFIG_HOME", (tmp_.path() / "config").string()),
          cache_("XDG_CACHE_HOME", (tmp_.path() / "cache").string()) {}

    tv::test::TempDir tmp_;
    tv::test::ScopedEnv config_;
    tv::test::ScopedEnv cache_;
};

TEST_F(AppMlsCrash, KilledHostLeavesRealAgentStateOldOrNew) {
    tv::test::require_test_session();
    constexpr int kRounds = 6;
    auto keystore = tv::host::keystore::Store::open("chat.example");
    ASSERT_TRUE(keystore) << keystore.error().text();
    const tv::test::TestSeed seed;
    std::mt19937 rng(seed.value());
    FolderWatch watch((*keystore)->folder());
    ASSERT_TRUE(watch.ok());

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string acct = "chat.example#r" + std::to_string(round);
        tv::test::Child driver({TV_IDENTITY_BURST_DRIVER, TV_SEALWRIGHT, "https://chat.example", acct});
        ASSERT_TRUE(driver.started());
        // A random number of completed calls, then a pause that lands the kill
        // anywhere in the next one: loading, in the agent, sealing, saving
        // the state or writing the identity record.
        std::vector<std::string> completed;
        const int wait_for = std::uniform_int_distribution<int>(1, 4)(rng);
        auto take_line = [&](const std::string& line) {
            std::istringstream in(line);
            std::size_t index = 0;
            std::string key;
            in >> index >> key;
            ASSERT_EQ(index, completed.size()) << line;
            completed.push_back(key);
        };
        for (int i = 0; i < wait_for; ++i) {
            auto line = driver.read_line();
            ASSERT_TRUE(line) << "driver stopped early";
            take_line(*line);
        }
        if (round % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(rng)));
        } else {
            // Every other round aims at the saves: the kill follows the
            // next write in the host folder by up to a millisecond.
            watch.drain();
            ASSERT_TRUE(watch.next_write()) << "no save started";
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 1000)(rng)));
        }
        const int status = driver.kill_and_wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "driver ended by itself: " << status;
        while (auto line = driver.read_line()) take_line(*line);

        // Each call adds one signature key to the state: the old state holds
        // exactly the reported keys, the new one a single key more.
        std::optional<tv::Bytes> state;
        std::optional<tv::host::keystore::IdentityRecord> record;
        auto st = (*keystore)->with_lock([&](tv::host::keystore::Store::Session& s) -> tv::Status {
            auto loaded = s.load_state(acct);
            if (!loaded) return tv::fail(loaded.error());
            state = *loaded;
            auto rec = s.load_identity_record(acct);
            if (!rec) return tv::fail(rec.error());
            record = *rec;
            return {};
        });
        ASSERT_TRUE(st) << "stored state does not open: " << st.error().text();
        ASSERT_TRUE(state.has_value()) << "state file missing after " << completed.size() << " calls";
        const auto keys = signature_keys_in(*state);
        const std::set<std::string> reported(completed.begin(), completed.end());
        std::set<std::string> unreported;
        for (const auto& k : keys) {
            if (!reported.contains(k)) unreported.insert(k);
        }
        EXPECT_TRUE(std::includes(keys.begin(), keys.end(), reported.begin(), reported.end()))
            << "a completed call's key is missing from the state";
        EXPECT_LE(unreported.size(), 1u) << "more than the call in flight reached the state";
        // The record is written after the state: it names the last reported
        // key, or the one in flight once that call's state was saved.
        ASSERT_TRUE(record.has_value()) << "identity record missing or torn";
        const bool old_record = record->signature_public_key == completed.back() &&
                                record->device_id == "device-" + std::to_string(completed.size() - 1);
        const bool new_record = unreported.contains(record->signature_public_key) &&
                                record->device_id == "device-" + std::to_string(completed.size());
        EXPECT_TRUE(old_record || new_record) << "identity record names " << record->device_id;

        // The real agent takes the state up again.
        tv::host::testing::ScriptedShell shell;
        tv::host::App app;
        ASSERT_TRUE(tv::test::start_with_agent(app, shell, TV_SEALWRIGHT, "https://chat.example"));
        auto again = tv::host::call_bound(app, "MlsCreateIdentity", json::array({acct, "device-after"}));
        EXPECT_TRUE(again) << again.error().text();
        app.shutdown();
    }
}

// The fault-injection points of MlsProcessIncoming with a real message: the
// host exits at once, before or after saving Bob's new state, and the state
// file then holds exactly the old state (the message can still be read) or
// the new one (the message is spent, and asking again gives the result kept
// with that state: the same text and sender, without another agent run).
TEST_F(AppMlsCrash, CrashPointsThroughTheRealAgent) {
    tv::test::require_test_session();
    tv::host::testing::ScriptedShell shell;
    tv::host::App app;
    ASSERT_TRUE(tv::test::start_with_agent(app, shell, TV_SEALWRIGHT, "https://chat.example"));
    auto group = tv::test::make_two_member_group(app);
    ASSERT_TRUE(group) << group.error().text();
    const auto& g = *group;
    auto keystore = tv::host::keystore::Store::open("chat.example");
    ASSERT_TRUE(keystore);
    auto bob_state = [&] {
        auto s = (*keystore)->with_lock([&](tv::host::keystore::Store::Session& session) { return session.load_state(g.bob); });
        EXPECT_TRUE(s && s->has_value());
        return s && *s ? **s : tv::Bytes{};
    };
    auto bob_file = [&] {
        return (*keystore)->folder() / tv::host::keystore::keystore_file_name(g.bob);
    };
    auto send = [&](const std::string& text) {
        auto r = tv::host::call_bound(app, "MlsEncryptMessage", json::array({g.alice, g.alice_key, 1, g.group_id, text}));
        EXPECT_TRUE(r) << r.error().text();
        return r ? (*r)["ciphertext"].get<std::string>() : std::string();
    };
    auto receive = [&](const std::string& ciphertext) {
        return tv::host::call_bound(app, "MlsProcessIncoming", json::array({g.bob, g.group_id, ciphertext}));
    };

    for (const std::string point : {"before_save", "after_save"}) {
        SCOPED_TRACE(point);
        const std::string message = send("crash " + point);
        const tv::Bytes before = bob_state();
        const std::string cmd = "TESSIVANE_MLS_CRASH=process_incoming:" + point + " " + TV_MLS_DRIVER + " " +
                                TV_SEALWRIGHT + " https://chat.example '" + g.bob + "' '" + g.group_id + "' '" +
                                message + "' >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(WEXITSTATUS(rc), 1);
        const tv::Bytes after = bob_state();
        const std::string file_after = tv::test::slurp(bob_file());
        auto read = receive(message);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ((*read)["plaintext"], "crash " + point);
        EXPECT_EQ((*read)["sender"], "alice-phone");
        if (point == "before_save") {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_NE(after, before);
            EXPECT_EQ(tv::test::slurp(bob_file()), file_after) << "the replay ran the agent and saved again";
        }
        const std::string next_message = send("after " + point);
        auto next = receive(next_message);
        ASSERT_TRUE(next) << next.error().text();
        EXPECT_EQ((*next)["plaintext"], "after " + point);
        // Each message keeps its own result.
        EXPECT_EQ((*receive(message))["plaintext"], "crash " + point);
        EXPECT_EQ((*receive(next_message))["plaintext"], "after " + point);
    }
}

// The same for a batch: a host that ends before its one save leaves the old
// state (every message still reads); one that ends after it leaves the new
// state with every result kept, so the same batch again answers each
// message as the first run did, without an agent run or another save, and
// the message that failed fails again.
TEST_F(AppMlsCrash, BatchCrashPointsThroughTheRealAgent) {
    tv::test::require_test_session();
    tv::host::testing::ScriptedShell shell;
    tv::host::App app;
    tv::host::StartupSteps steps;
    steps.probe_sidecar = [] {
        tv::host::SidecarStatus s;
        s.available = true;
        s.path = TV_SEALWRIGHT;
        return s;
    };
    app.startup(shell, steps);
    ASSERT_TRUE(app.mls().ConfigureInstance("https://chat.example"));
    auto group = tv::test::make_two_member_group(app);
    ASSERT_TRUE(group) << group.error().text();
    const auto& g = *group;
    auto keystore = tv::host::keystore::Store::open("chat.example");
    ASSERT_TRUE(keystore);
    const auto bob_file = (*keystore)->folder() / tv::host::keystore::keystore_file_name(g.bob);
    auto send = [&](const std::string& text) {
        auto r = tv::host::call_bound(app, "MlsEncryptMessage", json::array({g.alice, g.alice_key, 1, g.group_id, text}));
        EXPECT_TRUE(r) << r.error().text();
        return r ? (*r)["ciphertext"].get<std::string>() : std::string();
    };

    for (const std::string point : {"before_save", "after_save"}) {
        SCOPED_TRACE(point);
        const std::vector<std::string> messages = {send("first " + point), "AAEC", send("second " + point)};
        const std::string file_before = tv::test::slurp(bob_file);
        std::string cmd = "TESSIVANE_MLS_CRASH=process_incoming_batch:" + point + " " + TV_MLS_DRIVER + " " +
                          TV_SEALWRIGHT + " https://chat.example '" + g.bob + "' batch '" + g.group_id + "'";
        for (const auto& m : messages) cmd += " '" + m + "'";
        cmd += " >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(WEXITSTATUS(rc), 1);
        const std::string file_after = tv::test::slurp(bob_file);
        if (point == "before_save") {
            EXPECT_EQ(file_after, file_before);
        } else {
            EXPECT_NE(file_after, file_before);
        }
        auto read = tv::host::call_bound(app, "MlsProcessIncomingBatch",
                                         json::array({g.bob, json::array({g.group_id, g.group_id, g.group_id}), messages}));
        ASSERT_TRUE(read) << read.error().text();
        ASSERT_EQ(read->size(), 3u);
        EXPECT_EQ((*read)[0], (json{{"ok", true}, {"kind", "application"}, {"plaintext", "first " + point},
                                    {"epoch", 1}, {"sender", "alice-phone"}}));
        EXPECT_EQ((*read)[1]["ok"], false);
        EXPECT_EQ((*read)[2]["plaintext"], "second " + point);
        if (point == "after_save") {
            EXPECT_EQ(tv::test::slurp(bob_file), file_after) << "the replay ran the agent and saved again";
        }
        // One at a time, each message gives the result the batch gave.
        auto single = tv::host::call_bound(app, "MlsProcessIncoming", json::array({g.bob, g.group_id, messages[2]}));
        ASSERT_TRUE(single) << single.error().text();
        EXPECT_EQ((*single)["plaintext"], "second " + point);
    }
}

}  // namespace
