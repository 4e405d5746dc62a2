/*
 * Runs the agent runner against small shell scripts that play the agent, and checks both what the
 * script receives and what the caller gets back. A call starts the script, writes one JSON command
 * to its input, closes that input, reads the reply, and turns the envelope into a typed result or
 * an error text. The later tests cover the ways a run can be cut short: a cancelled context, a
 * time limit and a reply that is too large. Scripts leave files beside themselves, such as their
 * process id, for the test to look at after the run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "support/fake_agent.hpp"
#include "host/base/agent_runner/ops.hpp"
#include "host/base/agent_runner/process_run.hpp"
#include "host/base/agent_runner/runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace mb = tv::host::agent_runner;
using tv::test::TempDir;

// Every script goes to the same folder under the same name, so a test finishes with one agent
// before it writes the next.
class Call : public ::testing::Test {
protected:
    mb::Runtime agent(const std::string& body) { return {tv::test::write_agent(tmp.path(), "sealwright", body)}; }
    // The scripts reach the same path from their side through the folder of $0.
    fs::path req_file() const { return tmp.path() / "request.json"; }
    TempDir tmp;
    // Shared by the runs of a test. Once cancelled it stays cancelled, so later runs with it do
    // not start.
    mb::Context ctx;
};

TEST_F(Call, SendsTheCommandThenClosesInputAndDecodesTheEnvelope) {
    // `cat` only finishes once standard input is closed.
    auto rt = agent("cat > \"$(dirname \"$0\")/request.json\"\n"
                    "printf '  {\"ok\":true,\"result\":{\"crate\":\"sw 1.0\",\"protocol\":1,\"ops\":[\"version\"],"
                    "\"unknown\":{\"x\":1}},\"extra\":0}\\n\\n'\n");
    // The reply has leading blanks, trailing newlines and two unknown fields, one inside the
    // result and one beside it; none of them may disturb the decoding.
    auto v = mb::version(rt, ctx);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->crate, "sw 1.0");
    EXPECT_EQ(v->protocol, 1);
    EXPECT_EQ(v->ops, std::vector<std::string>{"version"});
    // Compares the whole file, so the command must be compact JSON with nothing after it.
    EXPECT_EQ(tv::test::slurp(req_file()), R"({"op":"version"})");
}

TEST_F(Call, FailuresMapToTheirMessages) {
    struct Case {
        const char* what;
        std::string body;
        std::string error;
    };
    // 400 characters, so the 300 kept in the message show a real cut.
    const std::string long_line(400, 'x');
    // A non-zero exit outweighs an envelope that says ok. Of the error output the message takes
    // the first line that is not blank, without its leading spaces, but the carriage return before
    // the newline stays. A missing ok counts as false with an empty error, hence the bare
    // "sealwright: ". A missing result passes the envelope check and fails later in the decoder,
    // whose message carries no prefix.
    const Case cases[] = {
        {"envelope then exit 1", "echo '{\"ok\":true,\"result\":null}'\necho boom >&2\nexit 1\n",
         "sealwright exec: exit status 1 (stderr: boom)"},
        {"multi-line stderr", "printf '\\n  first line\\r\\nsecond line\\n' >&2\nexit 3\n",
         "sealwright exec: exit status 3 (stderr: first line\r)"},
        {"long stderr", "echo " + long_line + " >&2\nexit 2\n",
         "sealwright exec: exit status 2 (stderr: " + long_line.substr(0, 300) + ")"},
        {"crash", "kill -SEGV $$\n", "sealwright exec: signal: segmentation fault (stderr: )"},
        {"agent error", "cat >/dev/null\necho '{\"ok\":false,\"error\":\"bad command: unknown key x\"}'\n",
         "sealwright: bad command: unknown key x"},
        {"ok missing", "echo '{}'\n", "sealwright: "},
        {"result missing", "echo '{\"ok\":true}'\n", "unexpected end of JSON input"},
    };
    for (const auto& c : cases) {
        auto r = mb::call(agent(c.body), ctx, nlohmann::ordered_json{{"op", "version"}});
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), c.error) << c.what;
    }
}

TEST_F(Call, OutputThatIsNotOneEnvelopeIsRejected) {
    // In turn: no JSON at all, a second value after the envelope, no output, a list in place of an
    // object, and an ok that is not a boolean. The entry "true" is the shell command, which prints
    // nothing, and not the JSON word.
    for (const char* body : {"echo 'not json'\n", "echo '{\"ok\":true,\"result\":{}} {}'\n", "true\n",
                             "echo '[true]'\n", "echo '{\"ok\":\"yes\"}'\n"}) {
        auto r = mb::call(agent(body), ctx, nlohmann::ordered_json{{"op", "version"}});
        ASSERT_FALSE(r) << body;
        EXPECT_TRUE(r.error().text().starts_with("sealwright output: ")) << r.error().text();
    }
}

TEST_F(Call, ResultsDecodeByTheWireRules) {
    // null result: zero record; wrong types: the decoder's error, unprefixed.
    auto zero = mb::version(agent("echo '{\"ok\":true,\"result\":null}'\n"), ctx);
    ASSERT_TRUE(zero) << zero.error().text();
    EXPECT_EQ(zero->protocol, 0);
    // A list that was not sent stays unset, which keeps it apart from an empty one.
    EXPECT_EQ(zero->ops, std::nullopt);

    auto bad = mb::version(agent("echo '{\"ok\":true,\"result\":{\"protocol\":\"1\"}}'\n"), ctx);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().text().starts_with("sealwright")) << bad.error().text();
    // The decoder's message has to name the field that had the wrong type.
    EXPECT_NE(bad.error().text().find("protocol"), std::string::npos);

    // The characters - and _ belong to the URL-safe base64 alphabet; the state must be in the
    // standard one, so they are refused.
    auto bad_b64 = mb::delete_group(agent("echo '{\"ok\":true,\"result\":{\"state\":\"a-_b\"}}'\n"), ctx,
                                    tv::as_bytes("g"), std::nullopt);
    ASSERT_FALSE(bad_b64);
    EXPECT_NE(bad_b64.error().text().find("state"), std::string::npos) << bad_b64.error().text();

    // The optional separates a message without plaintext from one whose plaintext is empty.
    struct Incoming {
        const char* result;
        std::optional<std::string> plaintext;
    };
    // "aGk=" decodes to "hi", and "" to a plaintext that is present with zero bytes. Both null and
    // a missing field give no plaintext.
    const Incoming cases[] = {
        {R"({"kind":"application","plaintext":"aGk=","epoch":3,"state":"c3Q="})", "hi"},
        {R"({"kind":"commit","plaintext":null,"epoch":4})", std::nullopt},
        {R"({"kind":"application","plaintext":"","epoch":5})", ""},
        {R"({"kind":"proposal"})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto rt = agent(std::string("echo '{\"ok\":true,\"result\":") + c.result + "}'\n");
        auto r = mb::process_incoming(rt, ctx, tv::as_bytes("g"), tv::as_bytes("m"), std::nullopt);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->plaintext.has_value(), c.plaintext.has_value()) << c.result;
        if (c.plaintext) {
            EXPECT_EQ(tv::to_string(*r->plaintext), *c.plaintext);
        }
    }
}

TEST_F(Call, AgentThatCannotStartReportsWhy) {
    const auto not_exec = tmp.path() / "plain-file";
    // The file is a valid script but has no execute permission, so starting it fails with EACCES.
    tv::test::spit(not_exec, "#!/bin/sh\necho hi\n");
    auto r = mb::call({not_exec}, ctx, nlohmann::ordered_json{{"op", "version"}});
    ASSERT_FALSE(r);
    // The reason is built with strerror, so the expected text follows the system's own wording.
    EXPECT_EQ(r.error().text(),
              "sealwright exec: fork/exec " + not_exec.string() + ": " + std::strerror(EACCES) + " (stderr: )");
    auto gone = mb::call({tmp.path() / "absent"}, ctx, nlohmann::ordered_json{{"op", "version"}});
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().text().starts_with("sealwright exec: fork/exec ")) << gone.error().text();
}

TEST_F(Call, CancellingTheContextKillsTheAgent) {
    // The order in the script matters: the error output is written before the marker file appears,
    // so "started" is there to be reported when the kill comes. exec puts sleep in the shell's own
    // process, so the kill hits the sleep itself.
    auto rt = agent("echo started >&2\ntouch \"$(dirname \"$0\")/running\"\nexec sleep 600\n");
    // Cancels only after the marker file exists. A cancel before the start would give the "context
    // canceled" error of the second run instead of a kill.
    std::thread canceller([&] {
        while (!fs::exists(tmp.path() / "running")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ctx.cancel();
    });
    auto r = mb::call(rt, ctx, nlohmann::ordered_json{{"op", "version"}});
    // Joined before the first ASSERT, which leaves the function on failure; destroying a thread
    // that is still joinable ends the whole program.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "sealwright exec: signal: killed (stderr: started)");
    // A context that has already ended does not start anything.
    auto again = mb::call(rt, ctx, nlohmann::ordered_json{{"op", "version"}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "sealwright exec: context canceled (stderr: )");
}

TEST_F(Call, LargeCommandsReachTheAgentAndUnreadInputIsHarmless) {
    // 3 << 20 is 3,145,728 bytes.
    const tv::Bytes big(3 << 20, 0x5a);  // far beyond a pipe's buffer
    auto reader = agent("cat > \"$(dirname \"$0\")/request.json\"\necho '{\"ok\":true,\"result\":{}}'\n");
    ASSERT_TRUE(mb::delete_group(reader, ctx, tv::as_bytes("g"), big));
    // A command cut off at the pipe's capacity would leave a far smaller file than the state it
    // carries.
    EXPECT_GT(fs::file_size(req_file()), big.size());
    // An agent that answers without reading its input: writing to it must
    // neither fail the run nor raise SIGPIPE in the host.
    auto deaf = agent("echo '{\"ok\":true,\"result\":{\"state\":\"\"}}'\n");
    auto r = mb::delete_group(deaf, ctx, tv::as_bytes("g"), big);
    ASSERT_TRUE(r) << r.error().text();
}

TEST_F(Call, AgentInheritsEnvironmentAndWorkingFolder) {
    // Set in the test process, not passed to the runner, so the script can see it only by
    // inheritance.
    tv::test::ScopedEnv env("TV_FAKE_MARK", "marked");
    auto rt = agent("printf '{\"ok\":true,\"result\":{\"crate\":\"%s %s\"}}' \"$TV_FAKE_MARK\" \"$(pwd)\"\n");
    auto v = mb::version(rt, ctx);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->crate, "marked " + fs::current_path().string());
}

TEST_F(Call, AProcessLeftBehindDoesNotHoldUpTheRun) {
    // The agent starts a helper that keeps its output pipes open and exits;
    // the run ends with the agent, not with the helper.
    auto rt = agent("sleep 600 &\necho $! > \"$(dirname \"$0\")/helper.pid\"\n"
                    "echo '{\"ok\":true,\"result\":{\"protocol\":1}}'\n");
    auto v = mb::version(rt, ctx);
    // $! gave the script the helper's process id. The helper is killed before the assertions, so
    // it does not linger for ten minutes if one of them fails.
    const pid_t helper = static_cast<pid_t>(std::stol(tv::test::slurp(tmp.path() / "helper.pid")));
    ::kill(helper, SIGKILL);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->protocol, 1);
}

// An MLS operation whose agent has answered but never ends (its output never
// closes) is killed at the runtime's time limit and reaped; a media run,
// which takes as long as its file needs, is not bound by it.
TEST_F(Call, OperationsEndAtTheirTimeLimitMediaRunsDoNot) {
    // $$ is the shell's process id, and exec keeps it, so the file names the process that ends up
    // as the sleep. That sleep also keeps the output open after the reply has been written.
    auto rt = agent("cat >/dev/null\necho $$ > \"$(dirname \"$0\")/agent.pid\"\n"
                    "echo '{\"ok\":true,\"result\":{}}'\necho hanging >&2\nexec sleep 60\n");
    rt.operation_time_limit = std::chrono::milliseconds(200);
    auto r = mb::version(rt, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "sealwright exec: time limit of 200 ms exceeded (stderr: hanging)");
    const pid_t pid = static_cast<pid_t>(std::stol(tv::test::slurp(tmp.path() / "agent.pid")));
    // Signal 0 sends nothing and just asks whether the process exists. A killed child that nobody
    // has waited for still exists, so ESRCH shows it was reaped as well.
    EXPECT_EQ(::kill(pid, 0), -1) << "agent still running or not reaped";
    EXPECT_EQ(errno, ESRCH);

    auto slow = agent("cat >/dev/null\nsleep 0.5\necho '{\"ok\":true,\"result\":{\"plaintext_size\":7}}'\n");
    // The script takes at least 500 ms, ten times this limit, so the run succeeds only if media
    // runs ignore it.
    slow.operation_time_limit = std::chrono::milliseconds(50);
    auto media = mb::decrypt_media_file(slow, ctx, "/in", "/out", tv::as_bytes("k"));
    ASSERT_TRUE(media) << media.error().text();
    EXPECT_EQ(media->plaintext_size, 7);
}

// A reply is read up to the runtime's limit and not a byte further; the
// agent is stopped there instead of filling the host's memory.
TEST_F(Call, RepliesAreReadUpToTheirLimit) {
    constexpr std::size_t kLimit = 64 * 1024;
    const std::string head = R"({"ok":true,"result":{"crate":")";
    const std::string tail = R"("}})";
    auto reply_of = [&](std::size_t size) {
        // The head has 30 bytes and the tail 3, so a reply of 65,536 bytes needs 65,503 bytes of
        // filling.
        const std::size_t pad = size - head.size() - tail.size();
        // printf '%s' adds no newline, which would make the reply one byte too long. tr turns the
        // zero bytes into x, as a JSON string cannot hold raw zeros.
        return agent("cat >/dev/null\nprintf '%s' '" + head + "'\nhead -c " + std::to_string(pad) +
                     " /dev/zero | tr '\\0' x\nprintf '%s' '" + tail + "'\n");
    };
    auto at_limit = reply_of(kLimit);
    at_limit.max_reply = kLimit;
    auto whole = mb::version(at_limit, ctx);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(whole->crate.size(), kLimit - head.size() - tail.size());

    // One byte more than the limit, so the two runs together fix the boundary: 65,536 passes and
    // 65,537 is refused.
    auto over = reply_of(kLimit + 1);
    over.max_reply = kLimit;
    auto refused = mb::version(over, ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "sealwright exec: output exceeds 65536 bytes (stderr: )");

    // The real limit, against an agent that writes far more.
    auto flood = agent("cat >/dev/null\necho $$ > \"$(dirname \"$0\")/agent.pid\"\nexec head -c 400M /dev/zero\n");
    auto stopped = mb::version(flood, ctx);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(), "sealwright exec: output exceeds 256 MiB (stderr: )");
    const pid_t pid = static_cast<pid_t>(std::stol(tv::test::slurp(tmp.path() / "agent.pid")));
    EXPECT_EQ(::kill(pid, 0), -1);
}

// Error output is read to its end (the agent never blocks on it) but only its
// beginning is kept.
TEST_F(Call, OnlyTheStartOfTheErrorOutputIsKept) {
    // Writes 6 bytes and then a million more, beyond what a pipe holds. If the host stopped
    // reading while keeping the pipe open, head would block and the exit with status 4 would never
    // come.
    auto rt = agent("cat >/dev/null\necho first >&2\nhead -c 1000000 /dev/zero >&2\nexit 4\n");
    // Calls the process layer directly, below the envelope, to see the kept error output itself
    // and not just its first line.
    auto run = mb::run_process(rt.bin_path, {}, ctx, {});
    ASSERT_TRUE(run.failure);
    EXPECT_EQ(run.failure->text(), "exit status 4");
    EXPECT_EQ(run.err.size(), mb::kMaxKeptStderr);
    EXPECT_TRUE(run.err.starts_with("first\n"));
}

// The text is trimmed as a whole before it is cut at the first newline. That is why blanks around
// a single line vanish, while the carriage return in "first\r\nsecond" stays: it was not at the
// end when the trimming took place. The length limit turns 301 characters into 300.
TEST(FirstLine, TrimsCutsAndLimits) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"  one  ", "one"},
        {"\n\nfirst\nsecond", "first"},
        {"first\r\nsecond", "first\r"},
        {std::string(301, 'y') + "\nz", std::string(300, 'y')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mb::first_line(in), out) << in;
}

}  // namespace
