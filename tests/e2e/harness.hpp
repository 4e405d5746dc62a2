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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child process with pipes to its standard input and output; killed with
// its whole process group when dropped.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
          bool pipe_in) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if ((pipe_in && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            // Gone with the test, whatever ends it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(pipe_in ? in[0] : null, 0);
            ::dup2(out[1], 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        if (pipe_in) {
            ::close(in[0]);
            in_ = in[1];
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        kill();
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid_ > 0; }

    // The next line of output, or nullopt at its end or after `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || out_ < 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[8192];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    bool write_line(const std::string& line) {
        std::string out = line + "\n";
        return in_ >= 0 && ::write(in_, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    }

    // Waits for the exit (the status) or kills the group after `limit` (nullopt).
    std::optional<int> wait_exit(std::chrono::seconds limit) {
        if (pid_ <= 0) return std::nullopt;
        auto end = Clock::now() + limit;
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (r < 0 || Clock::now() > end) {
                kill();
                return std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// The bundled instance on 127.0.0.1, with its data in `data`. The first start
// takes a port the system picks; a restart keeps it.
class Instance {
public:
    Instance(std::string program, fs::path data) : program_(std::move(program)), data_(std::move(data)) {}

    bool start() {
        const std::string listen = url_.empty() ? "127.0.0.1:0" : url_.substr(url_.find("//") + 2);
        child_ = std::make_unique<Child>(
            std::vector<std::string>{program_, "--listen", listen, "--data", data_.string(), "--password-cost", "10"},
            std::vector<std::pair<std::string, std::string>>{{"ASAN_OPTIONS", "detect_leaks=0"}}, false);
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
class Client {
public:
    Client(const std::string& name, const fs::path& profiles) : name_(name), profiles_(profiles) {}

    bool start() {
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
        child_ = std::make_unique<Child>(std::vector<std::string>{TV_PROFILE_SCRIPT, name_, TV_CLIENT_SCRIPT, TV_E2E_HOST}, env, true);
        return answer(180s) == "ready";
    }

    std::string command(const std::string& line, std::chrono::seconds limit = 90s) {
        if (!child_ || !child_->write_line(line)) return "<write failed>";
        return answer(limit);
    }

    // Runs `body` in the page as an async function; its result as text.
    std::string js(const std::string& body) {
        std::string reply = command("js " + body);
        auto j = nlohmann::json::parse(reply, nullptr, false);
        return j.is_string() ? j.get<std::string>() : reply;
    }

    // Asks `body` again until it gives `want`; the last answer either way.
    std::string js_until(const std::string& body, const std::string& want, std::chrono::seconds limit = 60s) {
        auto end = Clock::now() + limit;
        std::string got;
        while ((got = js(body)) != want && Clock::now() < end) std::this_thread::sleep_for(100ms);
        return got;
    }

    // Asks `body` again until it gives something; that, or "" after `limit`.
    std::string js_until_nonempty(const std::string& body, std::chrono::seconds limit = 60s) {
        auto end = Clock::now() + limit;
        std::string got;
        while ((got = js(body)).empty() && Clock::now() < end) std::this_thread::sleep_for(100ms);
        return got;
    }

    // Closes the window as the user would; the exit status.
    std::optional<int> quit() {
        child_->write_line("quit");
        auto status = child_->wait_exit(120s);
        child_.reset();
        return status;
    }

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
