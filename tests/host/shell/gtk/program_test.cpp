// The Tessivane program as a whole: the one "Error: " line and status 0 when
// the shell cannot start, a second launch that hands over and exits 0 while
// the first one keeps its window, private folders, and the ways a run ends
// (the window closed through the window manager, SIGTERM, SIGINT, SIGHUP),
// each an orderly shut-down: status 0, the clean-quit record stored, the
// decrypted media purged, the hand-over socket gone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "host/features/storage/kv/store.hpp"
#include "support/eventually.hpp"

namespace {

using namespace std::chrono_literals;

struct Run {
    pid_t pid = -1;
    std::filesystem::path err_file;
};

// Starts the program with XDG_RUNTIME_DIR = `runtime` and, unless
// `display` is false, the test's display; stderr goes to a file.
Run start(const std::filesystem::path& runtime, bool display, std::vector<std::string> args,
          const std::string& display_name = "") {
    Run r;
    r.err_file = runtime / ("stderr-" + std::to_string(std::rand()));
    r.pid = ::fork();
    if (r.pid == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (runtime / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (runtime / "cache").c_str(), 1);
        if (!display) {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
        } else if (!display_name.empty()) {
            ::setenv("DISPLAY", display_name.c_str(), 1);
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

bool wait_until(const std::function<bool()>& done) { return tv::test::eventually(done, 120s, 50ms); }

bool has_window_manager() { return std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0; }

TEST_F(Program, EveryWayOfEndingARunShutsDownInOrder) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
    const struct {
        const char* name;
        int signal;  // 0: the window manager closes the window
    } ends[] = {{"window closed", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    // A folder of ours left readable by others by an earlier version is
    // tightened; the ones made now are private from the start.
    std::filesystem::create_directories(runtime / "config" / "Tessivane");
    std::filesystem::permissions(runtime / "config" / "Tessivane", std::filesystem::perms(0755));
    const auto media = runtime / "cache" / "Tessivane" / "media";
    const auto sock = runtime / "cloud.tessivane.desktop.sock";
    for (const auto& e : ends) {
        SCOPED_TRACE(e.name);
        if (e.signal == 0 && !has_window_manager()) {
            ADD_FAILURE() << "no window manager: run under tests/rig/desktop";
            continue;
        }
        auto run = start(runtime, true, {});
        // Running: start-up has made the media folder; a decrypted file is
        // left in it, as an open attachment would be.
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(media) && std::filesystem::exists(sock); }))
            << slurp(run.err_file);
        std::ofstream(media / "decrypted.jpg") << "plain";
        if (e.signal == 0) {
            ASSERT_TRUE(wait_until([] { return std::system("wmctrl -l | grep -q Tessivane") == 0; }));
            ASSERT_EQ(std::system("wmctrl -c Tessivane"), 0);
        } else {
            ::kill(run.pid, e.signal);
        }
        EXPECT_EQ(wait_exit(run.pid), 0) << slurp(run.err_file);
        auto store = tv::host::kv::Store::open_folder(runtime / "config" / "Tessivane" / "appstore");
        ASSERT_TRUE(store);
        auto quit = (*store)->get("diag_clean_quit_v1");
        ASSERT_TRUE(quit && *quit) << "no clean-quit record";
        ASSERT_TRUE((*store)->remove("diag_clean_quit_v1"));
        EXPECT_FALSE(std::filesystem::exists(media / "decrypted.jpg"));
        EXPECT_FALSE(std::filesystem::exists(sock));
    }
    for (const auto& dir : {runtime / "config" / "Tessivane", runtime / "config" / "Tessivane" / "webview2",
                            runtime / "cache" / "Tessivane", media}) {
        EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::mask, std::filesystem::perms::owner_all)
            << dir;
    }
}

// A display server of the test's own, which the test can take away. It
// gets an explicit display number drawn from a range no desktop and no
// `xvfb-run -a` uses: with -displayfd Xvfb takes the lowest free number,
// and a low number can name a server of another session whose abstract
// socket shadows ours on a shared network namespace, so clients reach
// that one and are refused. A start that does not answer is ended and
// tried again with another number; Xvfb's own output explains a failure.
struct OwnDisplay {
    pid_t pid = -1;
    std::string name;
    std::string log;  // what the failed starts printed
    explicit OwnDisplay(const std::filesystem::path& dir) : log_file(dir / "own-xvfb.log") {
        std::mt19937 pick(std::random_device{}());
        std::uniform_int_distribution<int> numbers(2000, 51999);
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int number = numbers(pick);
            if (start(number) && answers()) return;
            take_away();
            name.clear();
            log += "display :" + std::to_string(number) + ": " + slurp(log_file) + "\n";
        }
    }
    void take_away() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~OwnDisplay() { take_away(); }

private:
    std::filesystem::path log_file;
    bool start(int number) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            int out = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            const std::string fd = std::to_string(fds[1]);
            const std::string display = ":" + std::to_string(number);
            ::execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", "-ac", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes the number once it takes connections, or exits.
        char buf[32] = {};
        ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
        ::close(fds[0]);
        if (n > 0) name = ":" + std::string(buf, static_cast<std::size_t>(n)).substr(0, std::string(buf).find('\n'));
        return !name.empty();
    }
    // Ours is alive and a client gets through to it.
    bool answers() {
        return tv::test::eventually(
            [&] {
                if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;  // it died: reaped here
                return pid > 0 && std::system(("xdpyinfo -display " + name + " >/dev/null 2>&1").c_str()) == 0;
            },
            10s, 50ms);
    }
};

TEST_F(Program, LosingTheDisplayStillShutsDownInOrder) {
    // The end of a desktop session can take the display away first.
    OwnDisplay display(runtime);
    ASSERT_FALSE(display.name.empty()) << "no Xvfb of the test's own answered in five starts:\n" << display.log;
    const auto media = runtime / "cache" / "Tessivane" / "media";
    auto run = start(runtime, true, {}, display.name);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(media) &&
                                        std::filesystem::exists(runtime / "cloud.tessivane.desktop.sock"); }))
        << slurp(run.err_file);
    std::ofstream(media / "decrypted.jpg") << "plain";
    display.take_away();
    EXPECT_EQ(wait_exit(run.pid), 0) << slurp(run.err_file);
    auto store = tv::host::kv::Store::open_folder(runtime / "config" / "Tessivane" / "appstore");
    ASSERT_TRUE(store);
    auto quit = (*store)->get("diag_clean_quit_v1");
    EXPECT_TRUE(quit && *quit) << "no clean-quit record";
    EXPECT_FALSE(std::filesystem::exists(media / "decrypted.jpg"));
}

}  // namespace
