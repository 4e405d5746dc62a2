#pragma once
// A child process whose output a test reads. Every read has a deadline: a
// child that goes silent fails the test with a message naming it, instead of
// hanging the run until the test's time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tv::test {

namespace fs = std::filesystem;

struct ChildOptions {
    // Set in the child's environment on top of ours.
    std::vector<std::pair<std::string, std::string>> env;
    // Standard input is a pipe for write_line (else /dev/null).
    bool stdin_pipe = false;
    // The child leads a process group of its own, which kill_and_wait ends as
    // a whole, and it dies with the test process whatever ends that.
    bool own_group = false;
};

// A child process whose standard output we read line by line (a program
// named without a folder is found along PATH); killed with
// SIGKILL (its group too, with own_group) and reaped by the destructor if
// still running.
class Child {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kReadLimit{std::chrono::seconds(60)};

    explicit Child(const std::vector<std::string>& argv, const ChildOptions& options = {})
        : name_(argv.empty() ? "" : argv[0]), own_group_(options.own_group) {
        if (argv.empty()) return;
        // Everything the child needs is made before fork: between fork and
        // exec only async-signal-safe calls are allowed.
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const auto name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& [k, v] : options.env) replaced = replaced || k == name;
            if (!replaced) env_text.push_back(entry);
        }
        for (const auto& [k, v] : options.env) env_text.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        argv_copy[0] = find_program(argv[0]);
        for (auto& a : argv_copy) args.push_back(a.data());
        args.push_back(nullptr);

        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        if (options.stdin_pipe && ::pipe2(in, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        const int null = options.stdin_pipe ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (options.own_group) {
                ::setpgid(0, 0);
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) ::_exit(127);
            }
            ::dup2(options.stdin_pipe ? in[0] : null, 0);
            ::dup2(out[1], 1);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        // Also from this side, so that a kill right after the fork already
        // reaches the group.
        if (pid_ > 0 && options.own_group) ::setpgid(pid_, pid_);
        for (int fd : {null, in[0], out[1]}) {
            if (fd >= 0) ::close(fd);
        }
        if (pid_ < 0) {
            for (int fd : {in[1], out[0]}) {
                if (fd >= 0) ::close(fd);
            }
            return;
        }
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        kill_and_wait();
        for (int fd : {in_, out_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0 && out_ >= 0; }
    pid_t pid() const { return pid_; }

    // The next line of output without its newline; nullopt at end of output,
    // or when no whole line comes within `limit` (which fails the test).
    std::optional<std::string> read_line(std::chrono::milliseconds limit = kReadLimit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (out_ < 0 || eof_) {
                if (buffer_.empty()) return std::nullopt;
                return std::exchange(buffer_, {});
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                ADD_FAILURE() << "no line from " << name_ << " within " << limit.count() << " ms";
                return std::nullopt;
            }
            pollfd p{out_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR) {
                eof_ = true;
                continue;
            }
            if (ready <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                eof_ = true;
            }
        }
    }

    // Writes one line to the child's standard input (stdin_pipe only).
    bool write_line(const std::string& line) {
        const std::string bytes = line + "\n";
        std::size_t done = 0;
        while (in_ >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return done == bytes.size();
    }

    // Waits for the child to end by itself: its exit status (128 + signal
    // when a signal ended it), or nullopt, with the child killed, after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        if (pid_ <= 0) return std::nullopt;
        const auto end = Clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                status_ = status;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if ((r < 0 && errno != EINTR) || Clock::now() > end) {
                kill_and_wait();
                return std::nullopt;
            }
            ::usleep(20 * 1000);
        }
    }

    // Kills the child if it still runs and returns its wait status.
    int kill_and_wait() {
        if (pid_ <= 0) return status_;
        if (!own_group_ || ::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status_;
    }

private:
    // A bare name is looked up along PATH, as a shell would.
    static std::string find_program(const std::string& name) {
        if (name.find('/') != std::string::npos) return name;
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        for (std::size_t start = 0; start <= dirs.size();) {
            const std::size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
        return name;
    }

    std::string name_;
    bool own_group_ = false;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool eof_ = false;
    std::string buffer_;
    int status_ = 0;
};

}  // namespace tv::test
