#pragma once
// Runs tests/page/window/page_host.cpp as a child process in a profile of its
// own (config, cache and runtime folders) and talks to it line by line. Every
// read has a deadline, so a stuck window fails the test instead of hanging it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "support/child.hpp"
#include "support/script_calls.hpp"

namespace tv::page_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The folders of one user of the program.
struct Profile {
    fs::path root;
    explicit Profile(const std::string& name) {
        root = fs::temp_directory_path() / ("tv-page-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        for (auto d : {"config", "cache", "run"}) fs::create_directories(root / d);
        fs::permissions(root / "run", fs::perms::owner_all);
    }
    ~Profile() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path web_view_dir() const { return root / "config" / "Tessivane" / "webview2"; }
    fs::path app_store() const { return root / "config" / "Tessivane" / "appstore"; }
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"XDG_CONFIG_HOME", (root / "config").string()},
                {"XDG_CACHE_HOME", (root / "cache").string()},
                {"XDG_RUNTIME_DIR", (root / "run").string()},
                {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
    }
};

// Starts `argv` with the profile's folders; stdin and stdout are pipes when `pipes`.
inline pid_t spawn(const std::vector<std::string>& argv, const Profile& profile, int* to_child, int* from_child) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (to_child && ::pipe2(in, O_CLOEXEC) != 0) return -1;
    if (from_child && ::pipe2(out, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : profile.env()) ::setenv(k.c_str(), v.c_str(), 1);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(to_child ? in[0] : null, 0);
        ::dup2(from_child ? out[1] : null, 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (to_child) {
        ::close(in[0]);
        *to_child = in[1];
    }
    if (from_child) {
        ::close(out[1]);
        *from_child = out[0];
    }
    return pid;
}

// The exit status of `pid`, or nullopt (and the child killed) after `limit`.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return std::nullopt;
        if (Clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
}

class PageHost : public tv::test::ScriptCalls<PageHost> {
public:
    PageHost(const std::string& program, const Profile& profile)
        : child_({program}, {.env = profile.env(), .stdin_pipe = true}) {}

    // The next line of output, or nullopt at its end or after `limit`.
    std::optional<std::string> read_line(std::chrono::seconds limit = 90s) { return child_.read_line(limit); }

    bool wait_ready() {
        auto line = read_line(120s);
        return line && *line == "ready";
    }

    std::string command(const std::string& line) {
        if (!child_.write_line(line)) return "<write failed>";
        return read_line().value_or("<no answer>");
    }

    // Closes the window as the user would; the exit status.
    std::optional<int> quit() {
        child_.write_line("quit");
        return child_.wait_exit(120s);
    }

    // Waits for the program to end by itself; its exit status, or nullopt
    // (and the program killed) after `limit`.
    std::optional<int> wait_for_exit(std::chrono::seconds limit) { return child_.wait_exit(limit); }

    // Sends a command whose answer comes later (read it with read_line).
    void send(const std::string& line) { child_.write_line(line); }

    void kill() { child_.kill_and_wait(); }

private:
    tv::test::Child child_;
};

// The session record's state as the web view has committed it to its
// local storage on disk ("" while there is none): what a run that dies now
// leaves behind for the next one.
inline std::string committed_session_state(const fs::path& web_view_dir) {
    const fs::path db = web_view_dir / "localstorage" / "tessivane-app_app_0.localstorage";
    std::error_code ec;
    if (!fs::exists(db, ec)) return "";
    sqlite3* conn = nullptr;
    std::string state;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(conn, 2000);
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(conn, "SELECT value FROM ItemTable WHERE key = 'diag_session_v1'", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW) {
            // Values are UTF-16 text; the record is ASCII apart from its crumbs.
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(q, 0));
            const int n = sqlite3_column_bytes(q, 0);
            std::string text;
            for (int i = 0; i + 1 < n; i += 2) text.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
            auto j = nlohmann::json::parse(text, nullptr, false);
            if (j.is_object() && j.contains("state") && j["state"].is_string()) state = j["state"].get<std::string>();
        }
        sqlite3_finalize(q);
    }
    sqlite3_close(conn);
    return state;
}

// Waits until the web view has committed an "active" session record.
inline bool wait_committed_active(const fs::path& web_view_dir, std::chrono::seconds limit = 90s) {
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(100ms))
        if (committed_session_state(web_view_dir) == "active") return true;
    return false;
}

}  // namespace tv::page_test
