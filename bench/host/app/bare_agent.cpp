/*
 * Runs the agent as a child process and turns its output into a result or an error. A command is
 * stored in a file first, and each run opens that file afresh as standard input, so one command
 * can be run many times. Starting and reading are kept apart from parsing, so a caller can time
 * the process alone.
 */
#include "bare_agent.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

extern char** environ;

namespace tv::bench {

Status BareAgent::set_command(const std::string& command) {
    std::ofstream out(command_file_, std::ios::binary | std::ios::trunc);
    out << command;
    out.close();
    // Checked after close, because buffered bytes may fail only when flushed.
    if (!out) return fail("write " + command_file_.string());
    return {};
}

Result<std::string> BareAgent::run_text() const {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the agent; the dup2 onto descriptor 1 survives the
    // exec.
    if (::pipe2(out, O_CLOEXEC) != 0) return fail("pipe: " + errno_text(errno));
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, command_file_.c_str(), O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string path = agent_.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        // posix_spawn returns its error number, so rc is reported, not errno.
        return fail("spawn " + path + ": " + errno_text(rc));
    }
    std::string reply;
    char buf[16384];
    // Reads until end of file before waiting: an agent blocked on a full pipe would never exit.
    // End of file comes only because the parent closed its own write end above.
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) {
            reply.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("agent ended abnormally");
    return reply;
}

Result<nlohmann::json> BareAgent::result_of(const std::string& reply) {
    auto envelope = nlohmann::json::parse(reply, nullptr, false);
    if (envelope.is_discarded() || !envelope.is_object()) return fail("agent reply is not one JSON object");
    // A missing `ok` counts as false.
    if (envelope.value("ok", false) != true) return fail("agent: " + envelope.value("error", std::string("?")));
    return envelope.contains("result") ? envelope["result"] : nlohmann::json();
}

Result<nlohmann::json> BareAgent::run() const {
    auto reply = run_text();
    if (!reply) return fail(reply.error());
    return result_of(*reply);
}

}  // namespace tv::bench
