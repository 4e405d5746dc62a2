#pragma once
// The real tessivane-instance program, started by a test on a port the
// system picks, with its data in a scratch folder; killed (SIGKILL) when the
// object goes, or on demand to test crash safety.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace tv::instance::testing {

class InstanceProcess {
public:
    // Starts the program; `extra` are more arguments, `wrapper` a command
    // (full path first) that runs it, such as prlimit. Waits (at most 20 s)
    // for the line that names the port.
    InstanceProcess(const std::filesystem::path& data, std::vector<std::string> extra = {},
                    std::vector<std::string> wrapper = {}) {
        std::vector<std::string> argv = std::move(wrapper);
        for (std::string a : {std::string(TV_INSTANCE_PATH), std::string("--listen"), std::string("127.0.0.1:0"),
                              std::string("--data"), data.string(), std::string("--password-cost"), std::string("10")}) {
            argv.push_back(std::move(a));
        }
        for (auto& e : extra) argv.push_back(std::move(e));
        start(argv);
    }
    ~InstanceProcess() { kill9(); }
    InstanceProcess(const InstanceProcess&) = delete;
    InstanceProcess& operator=(const InstanceProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    const std::string& first_line() const { return line_; }

    void kill9() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    // Runs the program to completion (for options that make it exit) and
    // returns its exit status and its output (both streams).
    static std::pair<int, std::string> run_to_exit(const std::vector<std::string>& args) {
        std::vector<std::string> argv{TV_INSTANCE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, ""};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        pid_t pid = -1;
        ::posix_spawn(&pid, cargs[0], &fa, nullptr, cargs.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        std::string err;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buf[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            err.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (pid <= 0) return {-1, err};
        ::kill(pid, SIGKILL);  // no-op when it exited in time
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
    }

private:
    void start(std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        if (::posix_spawn(&pid_, cargs[0], &fa, nullptr, cargs.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        out_ = fds[0];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char c;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            if (::read(out_, &c, 1) != 1) break;
            if (c == '\n') break;
            line_.push_back(c);
        }
        const auto colon = line_.rfind(':');
        if (colon != std::string::npos) port_ = std::atoi(line_.c_str() + colon + 1);
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string line_;
};

}  // namespace tv::instance::testing
