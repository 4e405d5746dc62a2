/*
 * Builds small checkout and install trees in a temporary folder and checks which sealwright path
 * locate() picks from them. Its inputs are three optional values: an environment value, the
 * program folder and the working folder. A non-empty environment value settles the search alone.
 * Otherwise an agent beside the program beats the build trees, and candidates relative to the
 * working folder come before those relative to the program folder.
 */
#include <gtest/gtest.h>

#include "support/fake_agent.hpp"
#include "host/base/agent_runner/locate.hpp"

namespace {

namespace fs = std::filesystem;
namespace mb = tv::host::agent_runner;
using tv::test::TempDir;

// Compared as a whole text, so a change to the wording in locate() has to be made here too.
const std::string kNotFound =
    "sealwright sidecar not found: set TESSIVANE_SEALWRIGHT, or place \"sealwright\" next to the executable, or "
    "build it in the dev checkout";

class Locate : public ::testing::Test {
protected:
    // A checkout-like tree: <root>/build/asan/src/host is the program folder.
    fs::path root() const { return tmp.path() / "checkout"; }
    fs::path program_dir() const { return root() / "build/asan/src/host"; }
    fs::path agent(const std::string& rel) { return tv::test::write_agent(root(), rel, "exit 0\n"); }
    // Creates the program folder even when no agent was written, so a failed search is about the
    // agent and not about a missing folder. The environment value starts out unset; a test that
    // needs one assigns it afterwards.
    mb::LocateInputs inputs(std::optional<fs::path> cwd) const {
        fs::create_directories(program_dir());
        return {std::nullopt, program_dir(), std::move(cwd)};
    }
    TempDir tmp;
};

TEST_F(Locate, ExplicitPathIsTheOnlyPlaceTriedWhenSet) {
    const auto explicit_agent = tv::test::write_agent(tmp.path(), "elsewhere/my-agent", "exit 0\n");
    agent("build/asan/src/host/sealwright");  // would win otherwise
    auto in = inputs(root());

    in.env_value = explicit_agent.string();
    EXPECT_EQ(mb::locate(in).value(), explicit_agent);

    // The first value is a folder and the second does not exist. Both fail although the program
    // folder holds a usable agent, so a wrong setting is reported and not hidden by a fallback.
    for (const std::string& bad : {(tmp.path() / "elsewhere").string(), (tmp.path() / "missing").string()}) {
        in.env_value = bad;
        auto r = mb::locate(in);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text(), "TESSIVANE_SEALWRIGHT=" + bad + ": not found or not a regular file");
    }
    in.env_value = "";  // set but empty counts as unset
    EXPECT_EQ(mb::locate(in).value(), program_dir() / "sealwright");
}

TEST_F(Locate, AgentBesideTheProgramWinsOverBuildCandidates) {
    agent("build/asan/src/agent/sealwright");
    agent("build/release/src/agent/sealwright");
    EXPECT_EQ(mb::locate(inputs(root())).value(), root() / "build/release/src/agent/sealwright");
    agent("build/asan/src/host/sealwright");
    EXPECT_EQ(mb::locate(inputs(root())).value(), program_dir() / "sealwright");
}

TEST_F(Locate, WorkingFolderIsSearchedBeforeTheProgramFolder) {
    // Relative to the program folder: ../agent/sealwright.
    agent("build/asan/src/agent/sealwright");
    // Paths compare element by element, so the result must come back without the ".." step:
    // src/host/../agent/sealwright would not equal src/agent/sealwright.
    EXPECT_EQ(mb::locate(inputs(program_dir())).value(), root() / "build/asan/src/agent/sealwright");
    EXPECT_EQ(mb::locate(inputs(std::nullopt)).value(), root() / "build/asan/src/agent/sealwright");
    // From the checkout's root the build trees are found first.
    agent("build/release/src/agent/sealwright");
    EXPECT_EQ(mb::locate(inputs(root())).value(), root() / "build/release/src/agent/sealwright");
    // An installed layout: ../bin/sealwright from the working folder.
    const auto installed = tv::test::write_agent(tmp.path(), "opt/bin/sealwright", "exit 0\n");
    fs::create_directories(tmp.path() / "opt/share");
    // The agent at ../agent/sealwright from the program folder still exists, so this also depends
    // on the working folder going first.
    EXPECT_EQ(mb::locate(inputs(tmp.path() / "opt/share")).value(), installed);
}

TEST_F(Locate, LinksAreFollowedAndFoldersDoNotCount) {
    fs::create_directories(program_dir() / "sealwright");  // a folder of that name
    EXPECT_EQ(mb::locate(inputs(std::nullopt)).error().text(), kNotFound);
    const auto real = agent("real-agent");
    fs::create_directories(root() / "build/asan/src/agent");
    fs::create_symlink(real, root() / "build/asan/src/agent/sealwright");
    // The result is the link's own path, not that of real-agent behind it.
    EXPECT_EQ(mb::locate(inputs(std::nullopt)).value(), root() / "build/asan/src/agent/sealwright");
}

TEST_F(Locate, TheProcessEnvironmentIsWhatIsSearched) {
    fs::create_directories(tmp.path() / "dir");
    {
        tv::test::ScopedEnv env("TESSIVANE_SEALWRIGHT", (tmp.path() / "dir").string());
        EXPECT_EQ(mb::locate().error().text(),
                  "TESSIVANE_SEALWRIGHT=" + (tmp.path() / "dir").string() + ": not found or not a regular file");
    }
    const auto in = mb::current_locate_inputs();
    EXPECT_EQ(in.working_dir, fs::current_path());
    ASSERT_TRUE(in.program_dir);
    // Ties the test to the name of its own binary: renaming host_agent_runner_tests breaks this
    // check.
    EXPECT_TRUE(fs::exists(*in.program_dir / "host_agent_runner_tests"));
}

TEST_F(Locate, NothingFoundGivesTheHint) {
    auto r = mb::locate(inputs(tmp.path()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kNotFound);
    EXPECT_EQ(mb::locate({std::nullopt, std::nullopt, std::nullopt}).error().text(), kNotFound);
}

}  // namespace
