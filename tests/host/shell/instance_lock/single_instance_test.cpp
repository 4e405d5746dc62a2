// One instance per user, between real processes: a later launch hands its
// arguments and working folder to the holder of the lock and exits 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/shell/instance_lock/handover_gate.hpp"
#include "host/shell/instance_lock/single_instance.hpp"

namespace tv::host::shell {
namespace {

// A child process with its stdin and stdout on pipes.
struct Child {
    pid_t pid = -1;
    int to_child = -1;
    FILE* from_child = nullptr;

    static Child start(std::vector<std::string> argv, const std::string& cwd = "") {
        int in[2], out[2];
        // Close-on-exec, so a later child does not hold this one's stdin open.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(3);
            std::vector<char*> raw;
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        return {pid, in[1], ::fdopen(out[0], "r")};
    }
    std::string line() {
        char buf[8192];
        if (!std::fgets(buf, sizeof buf, from_child)) return "";
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    int finish() {
        if (to_child >= 0) ::close(to_child);
        to_child = -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (from_child) std::fclose(from_child);
        from_child = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("tv-instance-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::vector<std::string> probe(std::vector<std::string> args, int patience_ms = 10000) {
        args.insert(args.begin(), {TV_INSTANCE_PROBE, dir.string(), std::to_string(patience_ms)});
        return args;
    }
    std::filesystem::path dir;
};

TEST_F(SingleInstance, LaterLaunchesHandOverInOrderAndExitZero) {
    auto primary = Child::start(probe({}));
    ASSERT_EQ(primary.line(), "primary");

    struct Launch {
        std::vector<std::string> args;
        std::string cwd;
    };
    const Launch launches[] = {
        {{"--flag", "tessivane://join/1", "tessivane://join/2"}, "/"},
        {{}, dir.string()},
        {{"with space", "ünïcode"}, "/tmp"},
    };
    for (const auto& l : launches) {
        auto second = Child::start(probe(l.args), l.cwd);
        EXPECT_EQ(second.finish(), 0);
        auto got = nlohmann::json::parse(primary.line());
        EXPECT_EQ(got["args"], nlohmann::json(l.args));
        EXPECT_EQ(got["cwd"], std::filesystem::canonical(l.cwd).string());
    }
    EXPECT_EQ(primary.finish(), 0);
}

TEST_F(SingleInstance, LockIsFreedWhenTheHolderDiesAndStaleSocketIsReplaced) {
    auto primary = Child::start(probe({}));
    ASSERT_EQ(primary.line(), "primary");
    ::kill(primary.pid, SIGKILL);
    primary.finish();
    ASSERT_TRUE(std::filesystem::exists(dir / "cloud.tessivane.desktop.sock"));  // left behind by the dead one

    auto lock = InstanceLock::acquire(dir);
    ASSERT_TRUE(lock && *lock);
    std::vector<Handover> got;
    std::mutex mu;
    ASSERT_TRUE((*lock)->listen([&](Handover h) {
        std::lock_guard l(mu);
        got.push_back(std::move(h));
        return true;
    }));
    auto second = Child::start(probe({"tessivane://x"}));
    EXPECT_EQ(second.finish(), 0);
    std::lock_guard l(mu);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].args, std::vector<std::string>{"tessivane://x"});
}

TEST_F(SingleInstance, ALaunchWhileTheHolderTakesNoHandOversWaitsThenStartsOnItsOwn) {
    auto primary = Child::start(probe({}));
    ASSERT_EQ(primary.line(), "primary");
    ::write(primary.to_child, "stop\n", 5);
    ASSERT_EQ(primary.line(), "stopped");
    EXPECT_FALSE(std::filesystem::exists(dir / "cloud.tessivane.desktop.sock"));

    // Out of patience while the holder still holds the lock: a failure, not
    // a second instance and not a receipt.
    auto impatient = Child::start(probe({"tessivane://lost"}, 300));
    EXPECT_EQ(impatient.finish(), 1);

    // A patient one becomes the instance once the holder has exited.
    auto patient = Child::start(probe({"tessivane://next"}, 120000));
    EXPECT_EQ(primary.finish(), 0);  // nothing more was handed to it
    EXPECT_EQ(patient.line(), "primary");
    EXPECT_EQ(patient.finish(), 0);
}

TEST_F(SingleInstance, AHandOverNotTakenIsNotAcknowledged) {
    // The holder listens but refuses (its application is shutting down): the
    // launch is not told "ok" and, out of patience, fails.
    auto lock = InstanceLock::acquire(dir);
    ASSERT_TRUE(lock && *lock);
    std::atomic<int> offered{0};
    ASSERT_TRUE((*lock)->listen([&](Handover) {
        ++offered;
        return false;
    }));
    auto st = claim_instance(dir, {{"a"}, "/"}, std::chrono::milliseconds(300));
    EXPECT_FALSE(st);
    EXPECT_GT(offered.load(), 0);
    // Nobody listening at all fails the same way instead of hanging.
    (*lock)->stop_listening();
    EXPECT_FALSE(claim_instance(dir, {{"a"}, "/"}, std::chrono::milliseconds(300)));
}

TEST(HandoverGate, HoldsHandOversUntilReadyThenDeliversInOrderAndRefusesOnceClosed) {
    std::atomic<bool> ready{false};
    std::mutex mu;
    std::vector<std::string> seen;
    HandoverGate gate([&] { return ready.load(); },
                      [&](const Handover& h) {
                          std::lock_guard l(mu);
                          seen.push_back(h.args.at(0));
                      });
    std::vector<bool> delivered;
    std::thread accepter([&] {
        for (auto a : {"1", "2", "3"}) delivered.push_back(gate.deliver({{a}, "/"}));
    });
    {
        std::lock_guard l(mu);
        EXPECT_TRUE(seen.empty());
    }
    ready = true;
    gate.poke();
    accepter.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(delivered, (std::vector<bool>{true, true, true}));

    // Closed while a delivery waits for readiness: refused, not handled.
    ready = false;
    bool late = true;
    std::thread waiting([&] { late = gate.deliver({{"4"}, "/"}); });
    gate.close();
    waiting.join();
    EXPECT_FALSE(late);
    EXPECT_FALSE(gate.deliver({{"5"}, "/"}));
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace tv::host::shell
