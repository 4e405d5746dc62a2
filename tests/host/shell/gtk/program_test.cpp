// The Tessivane program as a whole: the one "Error: " line and status 0 when
// the shell cannot start, and a second launch that hands over and exits 0
// while the first one keeps its window.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Run {
    pid_t pid = -1;
    std::filesystem::path err_file;
};

// Starts the program with XDG_RUNTIME_DIR = `runtime` and, unless
// `display` is false, the test's display; stderr goes to a file.
Run start(const std::filesystem::path& runtime, bool display, std::vector<std::string> args) {
    Run r;
    r.err_file = runtime / ("stderr-" + std::to_string(std::rand()));
    r.pid = ::fork();
    if (r.pid == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        if (!display) {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
        }
        int fd = ::open(r.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        std::vector<char*> argv{const_cast<char*>(TV_PROGRAM)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(TV_PROGRAM, argv.data());
        ::_exit(127);
    }
    return r;
}

int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = std::filesystem::temp_directory_path() / ("tv-program-" + std::to_string(::getpid()));
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    }
    void TearDown() override { std::filesystem::remove_all(runtime); }
    std::filesystem::path runtime;
};

TEST_F(Program, WithoutADisplayPrintsOneErrorLineAndExitsZero) {
    auto r = start(runtime, false, {});
    EXPECT_EQ(wait_exit(r.pid), 0);
    auto err = slurp(r.err_file);
    EXPECT_EQ(err, "Error: cannot open the display\n");
}

TEST_F(Program, SecondLaunchHandsOverAndExitsZero) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
    auto first = start(runtime, true, {});
    auto sock = runtime / "cloud.tessivane.desktop.sock";
    auto end = std::chrono::steady_clock::now() + 120s;
    while (!std::filesystem::exists(sock) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(sock)) << slurp(first.err_file);

    auto second = start(runtime, true, {"--flag", "tessivane://join/1"});
    EXPECT_EQ(wait_exit(second.pid), 0);
    EXPECT_EQ(slurp(second.err_file), "");
    // The first instance is still running its window.
    int status = 0;
    EXPECT_EQ(::waitpid(first.pid, &status, WNOHANG), 0);
    ::kill(first.pid, SIGTERM);
    wait_exit(first.pid);
}

}  // namespace
