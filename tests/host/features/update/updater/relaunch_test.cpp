// Starting the staged installer: detached in a session of its own, with
// "/S" as its one argument, nothing of ours inherited, and no child of ours
// left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/features/update/updater/relaunch.hpp"
#include "support/temp_dir.hpp"

namespace tv::host::updater {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Waits (bounded) for a file that a detached process publishes by rename.
std::string wait_for_file(const fs::path& p) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(p) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return tv::test::slurp(p);
}

TEST(UpdaterRelaunch, StartsTheInstallerDetachedWithSilentFlag) {
    tv::test::TempDir tmp;
    // A descriptor of ours without close-on-exec: the installer must not get
    // it. Numbered high, clear of the descriptors the installer's shell opens
    // for itself (the pipe of a command substitution takes the lowest free).
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 3);
    const int leaky = ::fcntl(opened, F_DUPFD, 64);
    ::close(opened);
    ASSERT_GE(leaky, 64);
    const fs::path report = tmp.path() / "report";
    const fs::path installer = tmp.path() / "installer";
    tv::test::spit(installer, "#!/bin/sh\n"
                              "set -- \"$#\" \"$@\"\n"
                              "read -r pid comm state ppid pgrp session rest </proc/$$/stat\n"
                              "leader=$([ \"$pgrp\" = \"$$\" ] && [ \"$session\" = \"$$\" ] && echo yes)\n"
                              "streams=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n"
                              "leaked=$([ -e /proc/$$/fd/" + std::to_string(leaky) + " ] && echo yes || echo no)\n"
                              "printf 'args=%s\\nleader=%s\\nstreams=%s\\nleaked=%s\\ncwd=%s\\n' "
                              "\"$*\" \"$leader\" \"$streams\" \"$leaked\" \"$(pwd)\" >\"" + report.native() + ".part\"\n"
                              "mv \"" + report.native() + ".part\" \"" + report.native() + "\"\n");
    fs::permissions(installer, fs::perms::owner_all);

    auto st = relaunch(installer);
    ::close(leaky);
    ASSERT_TRUE(st) << st.error().text();
    // Whatever became of the middle process, nothing is left for us to reap.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    EXPECT_EQ(wait_for_file(report),
              "args=1 /S\n"
              "leader=yes\n"
              "streams=/dev/null /dev/null /dev/null\n"
              "leaked=no\n"
              "cwd=/\n");
}

TEST(UpdaterRelaunch, ReportsWhyTheInstallerCouldNotStart) {
    tv::test::TempDir tmp;
    const fs::path missing = tmp.path() / "missing";
    auto gone = relaunch(missing);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), "start " + missing.native() + ": No such file or directory");

    const fs::path plain = tmp.path() / "plain";
    tv::test::spit(plain, "#!/bin/sh\n");
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    auto refused = relaunch(plain);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "start " + plain.native() + ": Permission denied");

    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

}  // namespace
}  // namespace tv::host::updater
