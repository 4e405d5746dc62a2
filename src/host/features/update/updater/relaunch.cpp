#include "host/features/update/updater/relaunch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/unique_fd.hpp"

namespace tv::host::updater {
namespace {

// How long the exec report may take; the grandchild reaches exec in
// microseconds, this only keeps a wedged system from hanging the caller.
constexpr int kExecReportMs = 30'000;

// Between fork and exec only async-signal-safe calls are allowed: raw system
// calls, no allocation, no locks.
[[noreturn]] void become_installer(const char* path, char* const argv[], int null_fd, int report_fd) {
    ::setsid();
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    // Every other descriptor closes at exec, the report pipe included, so
    // the parent's read ends exactly when the exec succeeded.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);  // ignored signals stay ignored across exec
    if (::chdir("/") != 0) {
        // A folder of ours would otherwise stay busy; "/" is always there.
    }
    ::execv(path, argv);
    const int err = errno;
    [[maybe_unused]] auto n = ::write(report_fd, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

Status relaunch(const std::filesystem::path& installer) {
    const std::string path = installer.native();
    std::string silent = "/S";
    char* const argv[] = {const_cast<char*>(path.c_str()), silent.data(), nullptr};
    auto failed = [&](int err) { return fail("start " + path + ": " + errno_text(err)); };

    UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return failed(errno);
    PipeFds report = make_pipe();
    if (!report.read) return failed(errno);

    // Double fork: the middle process exits at once and is reaped here; the
    // installer, orphaned, is adopted by init (or the session's subreaper).
    const pid_t middle = ::fork();
    if (middle == 0) {
        report.read.reset();
        // _Fork runs no fork handlers: other threads of ours may have held
        // their locks at the first fork, and this process is a copy of one.
        const pid_t installer_pid = ::_Fork();
        if (installer_pid == 0) become_installer(path.c_str(), argv, null_fd.get(), report.write.get());
        if (installer_pid < 0) {
            const int err = errno;
            [[maybe_unused]] auto n = ::write(report.write.get(), &err, sizeof err);
        }
        ::_exit(0);
    }
    const int fork_err = errno;
    report.write.reset();
    null_fd.reset();
    if (middle < 0) return failed(fork_err);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }

    // Nothing arrives when the exec succeeded: the pipe just closes.
    int err = 0;
    std::size_t got = 0;
    pollfd p{report.read.get(), POLLIN, 0};
    while (got < sizeof err) {
        const int ready = ::poll(&p, 1, kExecReportMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::read(report.read.get(), reinterpret_cast<char*>(&err) + got, sizeof err - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == sizeof err) return failed(err);
    return {};
}

}  // namespace tv::host::updater
