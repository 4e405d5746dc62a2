/*
 * Runs a child process over three pipes and one poll loop that feeds its input, collects its
 * output and watches for its exit, the end of the context and the time limit. Setup goes pipes,
 * spawn, then closing the child's ends; after that the loop owns the run. Leaving the loop by a
 * limit or a poll error leads to one kill-and-reap step, so the child is waited for before the
 * function returns. The failure text is chosen last, from why the loop ended and the wait status.
 */
#include "host/base/agent_runner/process_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/sigpipe_block.hpp"
#include "common/unique_fd.hpp"

extern char** environ;

namespace tv::host::agent_runner {
namespace {

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is available, up to `budget` bytes, so that a writer that never
// pauses still lets the caller look at its clock. Keeps at most `keep` bytes
// in `into` and closes the descriptor at end of file. False as soon as more
// than `keep` bytes have come; the excess is not kept.
bool drain(UniqueFd& fd, std::string& into, std::size_t keep, std::size_t budget) {
    char buf[16384];
    std::size_t taken = 0;
    while (fd.valid() && taken < budget) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            // Clamping first keeps the unsigned subtraction from wrapping. With keep 10, 8 bytes
            // held and 5 read, room is 2: two bytes are appended and the call returns false.
            const std::size_t room = keep - std::min(keep, into.size());
            into.append(buf, std::min(got, room));
            if (got > room) return false;
            taken += got;
        } else if (n == 0) {
            fd.reset();
        } else if (errno == EINTR) {
            continue;
        } else {
            // EAGAIN means the pipe is empty for now, so it stays open for the next poll; another
            // error is treated as the end, or the run loop would keep polling a dead descriptor.
            if (errno != EAGAIN) fd.reset();
            break;
        }
    }
    return true;
}

constexpr std::size_t kDrainBudget = 1 << 20;
constexpr std::size_t kNoBudget = static_cast<std::size_t>(-1);

std::string duration_text(Context::Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    // 300000 ms reads "300 s", while 1500 ms stays "1500 ms" rather than losing its fraction.
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        std::string name = ::strsignal(WTERMSIG(status));
        if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        return "signal: " + name;
    }
    return "wait status " + std::to_string(status);
}

std::optional<Context::Clock::time_point> earliest(std::optional<Context::Clock::time_point> a,
                                                   std::optional<Context::Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

int poll_timeout_ms(std::optional<Context::Clock::time_point> deadline) {
    if (!deadline) return -1;
    // Rounding up matters: 0.4 ms left becomes 1, not a 0 that would spin until the deadline. The
    // one-minute cap keeps the int cast in range, and the loop simply asks again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

bool context_ended(const Context& ctx) {
    return ctx.cancelled() || (ctx.deadline() && Context::Clock::now() >= *ctx.deadline());
}

std::string context_error(const Context& ctx) {
    return ctx.cancelled() ? "context canceled" : "context deadline exceeded";
}

}  // namespace

ProcessOutcome run_process(const std::filesystem::path& program, ByteView input, const Context& ctx,
                           const RunLimits& limits) {
    ProcessOutcome res;
    if (context_ended(ctx)) {
        res.failure = Error(context_error(ctx));
        return res;
    }
    PipeFds in = make_pipe(), out = make_pipe(), err = make_pipe();
    if (!in.read || !out.read || !err.read) {
        res.failure = Error("pipe: " + errno_text(errno));
        return res;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // The child would otherwise inherit this thread's signal mask and an ignored SIGPIPE across
    // exec; it starts with nothing blocked and SIGPIPE at its default.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Our copies of the child's ends must go: while we held a write end, its reader would never
    // see end of file.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    if (rc != 0) {
        res.failure = Error("fork/exec " + path + ": " + errno_text(rc));
        return res;
    }

    // An agent that exits without reading its input must not take the host
    // down with SIGPIPE.
    SigpipeBlock sigpipe_block;
    // A pidfd turns readable when the process exits, so poll wakes for that too; if it cannot be
    // opened, the loop falls back to short timeouts.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    set_nonblocking(in.write.get());
    set_nonblocking(out.read.get());
    set_nonblocking(err.read.get());
    std::size_t written = 0;
    // With nothing to send, closing at once gives the child its end of input.
    if (input.empty()) in.write.reset();

    std::optional<Context::Clock::time_point> time_up;
    if (limits.time_limit) time_up = Context::Clock::now() + *limits.time_limit;
    bool exited = false;
    bool killed = false;
    std::optional<std::string> over_limit;  // why the run was stopped by its own limits
    auto drain_output = [&](std::size_t budget) {
        if (!drain(out.read, res.out, limits.max_output, budget))
            over_limit = "output exceeds " + agent::wire::size_text(limits.max_output);
    };
    int status = 0;
    auto reap = [&](int flags) {
        // After a successful wait the pid may be reused, so it must not be waited for again.
        if (exited) return;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, flags);
        } while (r < 0 && errno == EINTR);
        if (r == pid) exited = true;
    };

    // An exit seen at the bottom of one pass is handled at the top of the next, where the final
    // drain happens. Closed pipes alone do not end the loop, since the child may still be running.
    while (!exited || out.read.valid() || err.read.valid()) {
        if (exited) {
            // The agent is gone; take what it left in the pipes and stop,
            // even if a process it started still holds them open.
            drain_output(kNoBudget);
            drain(err.read, res.err, kMaxKeptStderr, kDrainBudget);
            break;
        }
        std::vector<pollfd> fds;
        auto watch = [&](const UniqueFd& fd, short events) {
            if (fd.valid()) fds.push_back({fd.get(), events, 0});
        };
        watch(in.write, POLLOUT);
        watch(out.read, POLLIN);
        watch(err.read, POLLIN);
        int timeout = poll_timeout_ms(earliest(ctx.deadline(), time_up));
        if (ctx.wake_fd() >= 0) {
            fds.push_back({ctx.wake_fd(), POLLIN, 0});
        } else {
            timeout = timeout < 0 ? 100 : std::min(timeout, 100);  // cannot be woken: look at the context often
        }
        if (pidfd.valid()) {
            fds.push_back({pidfd.get(), POLLIN, 0});
        } else {
            timeout = timeout < 0 ? 20 : std::min(timeout, 20);  // no pidfd: look again soon
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;

        if (context_ended(ctx)) {
            ::kill(pid, SIGKILL);
            // The blocking wait sets exited, so continue leads to the final drain. The flag makes
            // the run a failure even if the child ended with status 0 just before the signal.
            killed = true;
            reap(0);
            continue;
        }
        if (time_up && Context::Clock::now() >= *time_up) {
            over_limit = "time limit of " + duration_text(*limits.time_limit) + " exceeded";
            break;
        }
        // The wake descriptor and the pidfd match no branch here; their job is done once poll
        // returns.
        for (const auto& p : fds) {
            if (p.revents == 0) continue;
            if (in.write.valid() && p.fd == in.write.get()) {
                // The pipe may take only part of the input, so written marks where the next write
                // resumes.
                const ssize_t n = ::write(p.fd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // A reader that has gone (EPIPE) simply does not get the rest.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.write.reset();
            } else if (out.read.valid() && p.fd == out.read.get()) {
                drain_output(kDrainBudget);
            } else if (err.read.valid() && p.fd == err.read.get()) {
                drain(err.read, res.err, kMaxKeptStderr, kDrainBudget);
            }
        }
        if (over_limit) break;
        reap(WNOHANG);
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        reap(0);
    }
    // A limit outranks the kill and the exit status, for the final drain can set it after either.
    // Partial output is dropped, but the kept error output stays.
    if (over_limit) {
        res.out.clear();
        res.failure = Error(std::move(*over_limit));
    } else if (killed) {
        res.failure = Error(describe_status(status));
    } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        res.failure = Error(describe_status(status));
    }
    return res;
}

}  // namespace tv::host::agent_runner
