// Child: lines are read whole whatever the pieces they arrive in, a child
// that goes silent fails the read at its deadline instead of hanging the
// test, and a child's whole process group goes when it is killed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/child.hpp"

namespace tv::test {
namespace {

using namespace std::chrono_literals;

TEST(Child, ReadsWholeLinesUntilTheEndOfOutput) {
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> lines;
    } cases[] = {
        {"one line", "echo one", {"one"}},
        {"a line in pieces", "printf 'o'; sleep 0.1; printf 'ne\\ntw'; sleep 0.1; printf 'o\\n'", {"one", "two"}},
        {"last line without newline", "printf 'one\\ntwo'", {"one", "two"}},
        {"empty lines", "printf '\\n\\nx\\n'", {"", "", "x"}},
        {"no output", "exit 0", {}},
        {"a long line", "head -c 100000 /dev/zero | tr '\\0' 'a'; echo", {std::string(100000, 'a')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child({"/bin/sh", "-c", c.script});
        ASSERT_TRUE(child.started());
        std::vector<std::string> got;
        while (auto line = child.read_line()) got.push_back(*line);
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(child.wait_exit(60s), 0);
    }
}

TEST(Child, ASilentChildFailsTheReadAtItsDeadline) {
    Child child({"/bin/sh", "-c", "echo started; exec sleep 600"});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.read_line(), "started");
    std::optional<std::string> line;
    EXPECT_NONFATAL_FAILURE(line = child.read_line(300ms), "no line from /bin/sh within 300 ms");
    EXPECT_FALSE(line);
    // Still running: the deadline ends the read, not the child.
    EXPECT_EQ(child.wait_exit(0ms), std::nullopt);
}

TEST(Child, TakesInputAndEnvironmentAndReportsHowItEnded) {
    Child echo({"/bin/sh", "-c", "read a; echo \"$TV_CHILD_TEST:$a\"; exit 3"},
               {.env = {{"TV_CHILD_TEST", "set"}}, .stdin_pipe = true});
    ASSERT_TRUE(echo.write_line("hello"));
    EXPECT_EQ(echo.read_line(), "set:hello");
    EXPECT_EQ(echo.wait_exit(60s), 3);

    // Without a pipe, standard input is empty rather than the test's own.
    Child empty({"/bin/sh", "-c", "if read a; then echo got; else echo none; fi"});
    EXPECT_EQ(empty.read_line(), "none");

    Child killed({"/bin/sh", "-c", "kill -9 $$"});
    EXPECT_EQ(killed.wait_exit(60s), 128 + SIGKILL);

    Child missing({"/nonexistent/program"});
    EXPECT_EQ(missing.wait_exit(60s), 127);

    // A bare name is found along PATH.
    Child by_name({"sh", "-c", "echo found"});
    EXPECT_EQ(by_name.read_line(), "found");
}

// Ended: gone, or a zombie waiting for whoever reaps it now.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto paren = text.rfind(')');
    return paren == std::string::npos || text.substr(paren + 2, 1) == "Z";
}

TEST(Child, KillingAGroupLeaderEndsItsWholeGroup) {
    Child leader({"/bin/sh", "-c", "sleep 600 & echo $!; wait"}, {.env = {}, .stdin_pipe = false, .own_group = true});
    const auto grandchild = leader.read_line();
    ASSERT_TRUE(grandchild);
    const pid_t pid = std::stoi(*grandchild);
    ASSERT_FALSE(ended(pid));
    const int status = leader.kill_and_wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Not ours to reap: wait (boundedly) for the signal to land.
    bool gone = ended(pid);
    for (int i = 0; i < 6000 && !gone; ++i) {
        ::usleep(10 * 1000);
        gone = ended(pid);
    }
    EXPECT_TRUE(gone) << "sleep " << pid << " outlived its group leader";
    if (!gone) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace tv::test
