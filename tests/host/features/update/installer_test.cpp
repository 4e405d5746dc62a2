// The release installer itself, with stand-in programs (no display needed):
// what a person's install puts where, an upgrade switching versions in one
// rename, a damaged installer refused, the silent install waiting for the
// running Tessivane to quit before starting the new one, and uninstalling.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/env.hpp"
#include "support/temp_dir.hpp"
#include "support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tv::test::slurp;
using tv::test::spit;

struct Ran {
    int status = -1;
    std::string out;  // standard output and error
};

// Runs a command to its end (bounded), collecting what it printed.
Ran run(const std::vector<std::string>& argv, const fs::path& scratch) {
    const fs::path out = scratch / ("out-" + std::to_string(::getpid()));
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    Ran r;
    const auto end = std::chrono::steady_clock::now() + 120s;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    fs::remove(out);
    return r;
}

bool eventually(const std::function<bool()>& done) { return tv::test::eventually(done, 60s, 20ms); }

class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        key = root.path() / "key.pem";
        ASSERT_EQ(run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()}, root.path()).status, 0);
        for (const auto& d : {home, data, state, runtime}) fs::create_directories(d);
        fs::permissions(runtime, fs::perms::owner_all);
    }

    // An installer of `version` whose Tessivane, when started, writes its
    // version and arguments to <home>/started.
    fs::path make(const std::string& version) {
        const fs::path tree = root.path() / ("tree-" + version);
        fs::create_directories(tree / "src/host");
        fs::create_directories(tree / "src/agent");
        spit(tree / "src/host/Tessivane",
             "#!/bin/sh\necho \"" + version + " $*\" >\"$HOME/started.part\" && mv \"$HOME/started.part\" \"$HOME/started\"\n");
        spit(tree / "src/agent/sealwright", "#!/bin/sh\n");
        for (auto p : {"src/host/Tessivane", "src/agent/sealwright"}) fs::permissions(tree / p, fs::perms::owner_all);
        const fs::path out = root.path() / ("out-" + version);
        auto r = run({TV_RELEASE, "--key", key.string(), "--url-base", "https://updates.example.org/desktop", "--from",
                      tree.string(), "--version", version, "--out", out.string(), "--gzip-level", "1"},
                     root.path());
        EXPECT_EQ(r.status, 0) << r.out;
        return out / ("tessivane-" + version + "-linux-x64.run");
    }
    Ran install(const fs::path& installer, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{"sh", installer.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, root.path());
    }
    std::string current() const {
        std::error_code ec;
        return fs::read_symlink(home / ".local/opt/tessivane", ec).string();
    }
    std::vector<std::string> opt_contents() const { return tv::test::names_in(home / ".local/opt"); }

    tv::test::TempDir root;
    fs::path key;
    fs::path home = root.path() / "home", data = root.path() / "data", state = root.path() / "state",
             runtime = root.path() / "run";
    tv::test::ScopedEnv env_home{"HOME", home.string()};
    tv::test::ScopedEnv env_data{"XDG_DATA_HOME", data.string()};
    tv::test::ScopedEnv env_state{"XDG_STATE_HOME", state.string()};
    tv::test::ScopedEnv env_runtime{"XDG_RUNTIME_DIR", runtime.string()};
};

TEST_F(Installer, InstallsForThisUserUpgradesInOneRenameAndUninstalls) {
    const fs::path v1 = make("1.0.1");
    auto first = install(v1);
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_NE(first.out.find("Tessivane 1.0.1 is installed in " + (home / ".local/opt/tessivane").string()), std::string::npos)
        << first.out;
    EXPECT_TRUE(current().starts_with("tessivane-1.0.1-")) << current();
    const fs::path app = home / ".local/opt/tessivane";
    for (auto f : {"Tessivane", "sealwright", "tessivane", "uninstall"}) {
        EXPECT_EQ(tv::test::mode_of(app / f) & 0111, 0111u) << f;
    }
    EXPECT_EQ(slurp(app / "VERSION"), "1.0.1\n");
    EXPECT_EQ(fs::read_symlink(home / ".local/bin/tessivane"), app / "tessivane");
    const std::string entry = slurp(data / "applications/cloud.tessivane.desktop");
    EXPECT_NE(entry.find("\nExec=" + (app / "tessivane").string() + " %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=" + (app / "tessivane").string() + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/tessivane;"), std::string::npos);
    EXPECT_EQ(slurp(data / "icons/hicolor/scalable/apps/cloud.tessivane.svg"), slurp(TV_ICON));
    EXPECT_FALSE(fs::exists(home / "started"));  // a person's install does not start it

    // The launcher starts the program with the arguments it was given.
    ASSERT_EQ(run({(home / ".local/bin/tessivane").string(), "tessivane://chat/1"}, root.path()).status, 0);
    EXPECT_EQ(slurp(home / "started"), "1.0.1 tessivane://chat/1\n");

    // An upgrade: a new folder, then the link switched; the old one is gone.
    const fs::path v2 = make("1.0.2");
    auto second = install(v2);
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_TRUE(current().starts_with("tessivane-1.0.2-")) << current();
    EXPECT_EQ(opt_contents(), (std::vector<std::string>{"tessivane", current()}));

    // A damaged installer changes nothing.
    std::string bytes = slurp(v1);
    bytes[bytes.size() - 100] ^= 1;
    const fs::path damaged = root.path() / "damaged.run";
    spit(damaged, bytes);
    const std::string before = current();
    auto refused = install(damaged);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.out.find("this installer is damaged"), std::string::npos) << refused.out;
    EXPECT_EQ(current(), before);
    EXPECT_EQ(opt_contents(), (std::vector<std::string>{"tessivane", before}));

    auto removed = run({(app / "uninstall").string()}, root.path());
    ASSERT_EQ(removed.status, 0) << removed.out;
    EXPECT_TRUE(opt_contents().empty());
    EXPECT_FALSE(fs::exists(home / ".local/bin/tessivane"));
    EXPECT_FALSE(fs::exists(data / "applications/cloud.tessivane.desktop"));
    EXPECT_FALSE(fs::exists(data / "icons/hicolor/scalable/apps/cloud.tessivane.svg"));
}

// "/S": wait until the running Tessivane (the holder of its single-instance
// lock) has quit, install, then start the new version, and never start it
// while an old one still runs.
TEST_F(Installer, SilentInstallStartsTheNewVersionOnlyAfterTheOldOneQuit) {
    ASSERT_EQ(install(make("1.0.1")).status, 0);
    const fs::path v2 = make("1.0.2");
    const fs::path lock = runtime / "cloud.tessivane.desktop.lock";
    int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    std::thread installer([&] {
        auto r = install(v2, {"/S"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");  // silent
    });
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(current().starts_with("tessivane-1.0.1-")) << "installed while the old one still ran";
    EXPECT_FALSE(fs::exists(home / "started"));
    ::close(held);  // the old one has finished quitting
    installer.join();
    EXPECT_TRUE(current().starts_with("tessivane-1.0.2-")) << current();
    ASSERT_TRUE(eventually([&] { return fs::exists(home / "started"); }));
    EXPECT_EQ(slurp(home / "started"), "1.0.2 \n");
    EXPECT_EQ(opt_contents(), (std::vector<std::string>{"tessivane", current()}));
    EXPECT_NE(slurp(state / "tessivane/install.log").find("installed 1.0.2 and started it"), std::string::npos);

    // An old one that does not quit in time: installed, but not started.
    fs::remove(home / "started");
    held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    tv::test::ScopedEnv short_wait("TESSIVANE_INSTALL_WAIT", "1");
    ASSERT_EQ(install(make("1.0.3"), {"/S"}).status, 0);
    EXPECT_TRUE(current().starts_with("tessivane-1.0.3-")) << current();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(fs::exists(home / "started"));
    EXPECT_NE(slurp(state / "tessivane/install.log").find("not started, an older Tessivane still runs"), std::string::npos);
    // Nor can it be uninstalled under the running program.
    auto refused = run({(home / ".local/opt/tessivane/uninstall").string()}, root.path());
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.out.find("Tessivane is running"), std::string::npos) << refused.out;
    ::close(held);
}

}  // namespace
