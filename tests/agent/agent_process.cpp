/*
 * Spawns the agent with its three standard streams redirected, then serves all of them from a
 * single poll loop until each is closed or the time limit passes. Input and output are handled
 * together because an agent blocked on a full output pipe would stop reading its input, and a
 * blocking write here would then deadlock. The child is reaped after the loop, also when it was
 * killed. The three public functions differ only in the arguments they give to the shared runner.
 */
#include "agent/agent_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>

extern char** environ;

namespace tv::agent::testing {

namespace {

// Far above the slowest real run under the sanitizers.
constexpr std::chrono::seconds kRunLimit{240};

AgentRun run(std::string_view input, const char* stdin_path, bool close_stdout) {
    // A closed reader must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the agent; if it inherited the write end
    // of its own stdin, it would never see end of input. The dup2 actions below produce
    // descriptors without the flag.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    if (close_stdout) {
        // The reader is gone before the agent writes: its write meets EPIPE.
        close(out[0]);
        out[0] = -1;
    }
    // The agent starts with SIGPIPE at its default, as under a host that
    // does not ignore it; our own SIG_IGN would otherwise be inherited.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdin_path != nullptr) {
        posix_spawn_file_actions_addopen(&fa, 0, stdin_path, O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    }
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    char path[] = TV_SEALWRIGHT_PATH;
    char* argv[] = {path, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path, &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The parent drops the child's ends, since an open write end here would keep the output pipes
    // from ever reporting end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) throw std::runtime_error("spawn sealwright");

    AgentRun result;
    std::size_t written = 0;
    int in_fd = in[1];
    if (input.empty() || stdin_path != nullptr) {
        // Closing at once gives the agent an immediate end of input when there is nothing to send;
        // with a stdin file the pipe is not used at all.
        close(in_fd);
        in_fd = -1;
    } else {
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    bool out_open = out[0] >= 0, err_open = true;
    std::array<char, 65536> buf{};
    // An agent that never closes its output fails its test with a message
    // rather than hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    while (out_open || err_open || in_fd >= 0) {
        // poll skips negative descriptors and reports no events for them, so closed streams keep
        // their slot and the indices stay fixed.
        std::array<pollfd, 3> fds{{{in_fd, POLLOUT, 0}, {out_open ? out[0] : -1, POLLIN, 0},
                                   {err_open ? err[0] : -1, POLLIN, 0}}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // A deadline already passed is treated like a poll timeout, because a negative timeout
        // would wait forever.
        const int ready = left > 0 ? poll(fds.data(), fds.size(), static_cast<int>(left)) : 0;
        if (ready == 0) {
            kill(pid, SIGKILL);
            result.err += "\n[run_agent: sealwright still running after " + std::to_string(kRunLimit.count()) +
                          " s; killed]";
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll");
        }
        if (in_fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // Marks the input as finished so that the next check closes the pipe; EAGAIN only
            // means the pipe is full for now.
            if (n < 0 && errno != EAGAIN) written = input.size();  // reader gone
            if (written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        for (int i = 1; i <= 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // Zero bytes means end of file and ends the stream, as does any error but EINTR, which
            // is retried on the next round.
            const ssize_t n = read(fds[i].fd, buf.data(), buf.size());
            if (n > 0) {
                (i == 1 ? result.out : result.err).append(buf.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 1 ? out_open : err_open) = false;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out[0] >= 0) close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A run ended by a signal, including the SIGKILL above, reports -1.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

AgentRun run_agent(std::string_view input) { return run(input, nullptr, false); }
AgentRun run_agent_with_stdin_from(const char* path) { return run({}, path, false); }
AgentRun run_agent_without_reader(std::string_view input) { return run(input, nullptr, true); }

}  // namespace tv::agent::testing
