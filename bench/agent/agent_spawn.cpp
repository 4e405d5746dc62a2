/*
 * Runs the program once with pipes as its standard input and output, feeding and draining both
 * from one poll loop until its output ends.
 */
#include "agent_spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace tv::bench {

std::string run_agent(const std::string& input) {
    int in[2], out[2];
    // The dup2 copies on 0 and 1 lose close-on-exec; the originals vanish at exec, so the child
    // holds no write end of its own input.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char path[] = TV_SEALWRIGHT_PATH;
    char* argv[] = {path, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path, &fa, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // While this copy stays open, read never reports end of output.
    close(out[1]);
    // A blocking write of a large input could deadlock with a child stuck on a full output pipe.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::string result;
    std::size_t written = 0;
    int in_fd = in[1];
    bool out_open = true;
    char buf[65536];
    while (out_open) {
        // poll skips a negative descriptor, so in_fd = -1 retires the input side.
        pollfd fds[2] = {{in_fd, POLLOUT, 0}, {out[0], POLLIN, 0}};
        poll(fds, 2, -1);
        if (in_fd >= 0 && fds[0].revents) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // Closing signals end of input; empty input gets here on the first pass.
            if (written == input.size() || (n < 0 && errno != EAGAIN)) {
                close(in_fd);
                in_fd = -1;
            }
        }
        if (fds[1].revents) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) result.append(buf, static_cast<std::size_t>(n));
            else out_open = false;
        }
    }
    close(out[0]);
    if (in_fd >= 0) close(in_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

}  // namespace tv::bench
