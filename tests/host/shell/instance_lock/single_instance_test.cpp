// One instance per user, between real processes: a later launch hands its
// arguments and working folder to the holder of the lock and exits 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/shell/instance_lock/handover_queue.hpp"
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
        if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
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
    std::vector<std::string> probe(std::vector<std::string> args) {
        args.insert(args.begin(), {TV_INSTANCE_PROBE, dir.string()});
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
    }));
    auto second = Child::start(probe({"tessivane://x"}));
    EXPECT_EQ(second.finish(), 0);
    std::lock_guard l(mu);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].args, std::vector<std::string>{"tessivane://x"});
}

TEST_F(SingleInstance, HandOverWithoutARunningListenerFails) {
    // Lock held, socket never opened: the launch gives up instead of hanging.
    auto lock = InstanceLock::acquire(dir);
    ASSERT_TRUE(lock && *lock);
    auto st = send_handover(dir, {{"a"}, "/"});
    EXPECT_FALSE(st);
}

TEST(HandoverQueue, HoldsHandOversUntilReadyThenDeliversInOrder) {
    std::atomic<bool> ready{false};
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> seen;
    {
        HandoverQueue q([&] { return ready.load(); },
                        [&](const Handover& h) {
                            std::lock_guard l(mu);
                            seen.push_back(h.args.at(0));
                            cv.notify_all();
                        });
        for (auto a : {"1", "2", "3"}) q.push({{a}, "/"});
        {
            std::lock_guard l(mu);
            EXPECT_TRUE(seen.empty());
        }
        ready = true;
        q.poke();
        std::unique_lock l(mu);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return seen.size() == 3; }));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
}  // namespace tv::host::shell
