#pragma once
// The pieces of an end-to-end run: the local instance as a child process,
// and desktop clients (tests/e2e/e2e_host.cpp), each in a profile of its own
// (scripts/profile: own folders, session bus and keyring) with its own
// notification server, all on the one display the test runs on. Every read
// has a deadline, so a stuck child fails the test instead of hanging it.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child.hpp"
#include "support/script_calls.hpp"

namespace tv::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using tv::test::Child;

// The standard output of a command, its errors dropped.
inline std::string run_command(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const auto& a : argv) cmd += "'" + a + "' ";
    std::string out;
    if (FILE* p = ::popen((cmd + "2>/dev/null").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

// A window manager on the display, so windows can take and lose the focus;
// returns once it manages the screen.
inline std::unique_ptr<Child> start_window_manager() {
    auto wm = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"},
                                      tv::test::ChildOptions{.env = {}, .stdin_pipe = false, .own_group = true});
    for (int i = 0; i < 300 && run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    return wm;
}

// The bundled instance on 127.0.0.1, with its data in `data`. The first start
// takes a port the system picks; a restart keeps it.
class Instance {
public:
    Instance(std::string program, fs::path data) : program_(std::move(program)), data_(std::move(data)) {}

    bool start() {
        const std::string listen = url_.empty() ? "127.0.0.1:0" : url_.substr(url_.find("//") + 2);
        child_ = std::make_unique<Child>(
            std::vector<std::string>{program_, "--listen", listen, "--data", data_.string(), "--password-cost", "10"},
            tv::test::ChildOptions{.env = {{"ASAN_OPTIONS", "detect_leaks=0"}}, .stdin_pipe = false, .own_group = true});
        auto line = child_->read_line(60s);
        const std::string prefix = "tessivane-instance listening on ";
        if (!line || !line->starts_with(prefix)) return false;
        url_ = line->substr(prefix.size());
        while (!url_.empty() && url_.back() == '/') url_.pop_back();
        return true;
    }

    // Gone at once, as in a crash or a power cut.
    void kill() { child_.reset(); }

    const std::string& url() const { return url_; }

private:
    std::string program_;
    fs::path data_;
    std::string url_;
    std::unique_ptr<Child> child_;
};

// One desktop client in its own profile.
class Client : public tv::test::ScriptCalls<Client> {
public:
    Client(const std::string& name, const fs::path& profiles) : name_(name), profiles_(profiles) {}

    // `extra` goes into the program's environment for this run only.
    bool start(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        std::vector<std::pair<std::string, std::string>> env = {
            {"TESSIVANE_PROFILES", profiles_.string()},
            // The profiles' runtime folders go below this run's own.
            {"XDG_RUNTIME_DIR", (profiles_.parent_path() / "run").string()},
            {"TESSIVANE_PROFILE_KEYRING_PASSWORD", "e2e-" + name_},
            // The test program is not next to the agent, as an installed one is.
            {"TESSIVANE_SEALWRIGHT", TV_SEALWRIGHT},
            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
            {"NO_AT_BRIDGE", "1"},
            {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"},
        };
        env.insert(env.end(), extra.begin(), extra.end());
        child_ = std::make_unique<Child>(std::vector<std::string>{TV_PROFILE_SCRIPT, name_, TV_CLIENT_SCRIPT, TV_E2E_HOST},
                                         tv::test::ChildOptions{.env = env, .stdin_pipe = true, .own_group = true});
        return answer(180s) == "ready";
    }

    std::string command(const std::string& line, std::chrono::seconds limit = 90s) {
        if (!child_ || !child_->write_line(line)) return "<write failed>";
        return answer(limit);
    }

    // Closes the window as the user would; the exit status.
    std::optional<int> quit() {
        child_->write_line("quit");
        auto status = child_->wait_exit(120s);
        child_.reset();
        return status;
    }

    // Waits for the program to end by itself; its exit status.
    std::optional<int> wait_exit(std::chrono::seconds limit) {
        auto status = child_->wait_exit(limit);
        child_.reset();
        return status;
    }

    // Gone at once with everything of its profile's session (kill -9), as
    // in a crash or a power cut.
    void kill() { child_.reset(); }

    const std::string& name() const { return name_; }

private:
    // The program's next line, past what other processes on its output wrote.
    std::string answer(std::chrono::seconds limit) {
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            auto line = child_->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
            if (!line) break;
            if (line->starts_with("@@ ")) return line->substr(3);
            std::fprintf(stderr, "[%s] %s\n", name_.c_str(), line->c_str());
        }
        return "<no answer>";
    }

    std::string name_;
    fs::path profiles_;
    std::unique_ptr<Child> child_;
};

}  // namespace tv::e2e
