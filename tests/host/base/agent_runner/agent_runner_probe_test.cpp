/*
 * Checks the start-up handshake with the agent: probe_sidecar() locates it, asks for its version
 * and reports the outcome as a status and one log line. Each test points the environment value at
 * a script or a folder, and probe() captures standard error while the call runs. The cases follow
 * how far the handshake gets: nothing located, a run that fails or hangs, a foreign protocol, and
 * acceptance. The path is filled once an agent is located, the crate and ops once it has answered
 * properly.
 */
#include <gtest/gtest.h>

#include "support/fake_agent.hpp"
#include "host/base/agent_runner/probe.hpp"

namespace {

namespace fs = std::filesystem;
namespace mb = tv::host::agent_runner;

class Probe : public ::testing::Test {
protected:
    // Sets just the environment value, so the search cannot pick up an agent from another folder.
    mb::LocateInputs with_agent(const std::string& body) {
        const auto path = tv::test::write_agent(tmp.path(), "bin/sealwright", body);
        return {path.string(), std::nullopt, std::nullopt};
    }
    // Runs the probe and returns its status and the one log line it wrote.
    std::pair<mb::SidecarStatus, std::string> probe(const mb::LocateInputs& in,
                                                    std::chrono::steady_clock::duration timeout = mb::kProbeTimeout) {
        // Must be in place before the probe runs, or the log line would miss the file.
        tv::test::CaptureStderr capture(tmp.path() / "log.txt");
        auto status = mb::probe_sidecar(in, timeout);
        return {status, capture.text()};
    }
    fs::path agent_path() const { return tmp.path() / "bin/sealwright"; }
    tv::test::TempDir tmp;
};

// The log line behind its "YYYY/MM/DD hh:mm:ss " stamp, without the newline.
std::string message_of(const std::string& log) {
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_GT(log.size(), 20u);
    // The stamp takes 10 + 1 + 8 + 1 = 20 characters and the newline one more, hence size - 21. A
    // 26-character log gives substr(20, 5). A shorter log is returned whole, because substr throws
    // when its start lies past the end.
    return log.size() > 20 ? log.substr(20, log.size() - 21) : log;
}

TEST_F(Probe, ProtocolOneIsAccepted) {
    auto [s, log] = probe(with_agent(
        "cat >/dev/null\necho '{\"ok\":true,\"result\":{\"crate\":\"sealwright 0.3.0\",\"protocol\":1,"
        "\"ops\":[\"version\",\"create_identity\",\"has_group\"]}}'\n"));
    EXPECT_TRUE(s.available);
    EXPECT_EQ(s.path, agent_path().string());
    EXPECT_EQ(s.crate, "sealwright 0.3.0");
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(message_of(log), "sealwright sidecar: handshake ok, path=" + agent_path().string() +
                                   " crate=sealwright 0.3.0 protocol=1 ops=3");
    EXPECT_EQ(mb::to_json(s).dump(),
              R"({"available":true,"path":")" + agent_path().string() +
                  R"(","crate":"sealwright 0.3.0","protocol":1,"ops":["version","create_identity","has_group"],"error":""})");
}

TEST_F(Probe, AnotherProtocolIsRecordedButNotUsed) {
    auto [s, log] = probe(with_agent("echo '{\"ok\":true,\"result\":{\"crate\":\"sw 2\",\"protocol\":2,\"ops\":[]}}'\n"));
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.path, agent_path().string());
    EXPECT_EQ(s.crate, "sw 2");
    EXPECT_EQ(s.protocol, 2);
    // An empty list means the agent answered and named no operations; a probe without a proper
    // answer leaves ops as nullopt.
    EXPECT_EQ(s.ops, std::vector<std::string>{});
    EXPECT_EQ(s.error, "protocol 2, want 1");
    EXPECT_EQ(message_of(log),
              "sealwright sidecar: protocol 2, want 1 (path " + agent_path().string() + ", crate sw 2)");
}

TEST_F(Probe, MissingAgentLeavesEverythingEmpty) {
    fs::create_directories(tmp.path() / "folder");
    auto [s, log] = probe({(tmp.path() / "folder").string(), std::nullopt, std::nullopt});
    const std::string error = "TESSIVANE_SEALWRIGHT=" + (tmp.path() / "folder").string() +
                              ": not found or not a regular file";
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.error, error);
    EXPECT_EQ(s.path, "");
    EXPECT_EQ(message_of(log), "sealwright sidecar: unavailable: " + error);
    // The absent list must stay null in the JSON, so a reader can tell it from an empty one.
    EXPECT_TRUE(mb::to_json(s)["ops"].is_null());
}

TEST_F(Probe, FailedVersionRunIsReported) {
    auto [s, log] = probe(with_agent("echo 'no envelope'\n"));
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.path, agent_path().string());
    EXPECT_TRUE(s.error.starts_with("sealwright output: ")) << s.error;
    EXPECT_EQ(s.ops, std::nullopt);
    EXPECT_EQ(message_of(log), "sealwright sidecar: version probe failed at " + agent_path().string() + ": " + s.error);
}

// The script writes to standard error before it hangs, so the expected text also shows that early
// output survives the kill, without its newline. With exec, sleep replaces the shell, so killing
// that one process leaves no child behind.
TEST_F(Probe, HangingAgentIsKilledAndTheHostGoesOnWithoutIt) {
    // A shorter wait than the program's own: what ends it is the same.
    auto [s, log] = probe(with_agent("echo waiting >&2\nexec sleep 600\n"), std::chrono::seconds(3));
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.error, "sealwright exec: signal: killed (stderr: waiting)");
    EXPECT_EQ(s.path, agent_path().string());
}

}  // namespace
