// Self-update end to end, in real windows: version A (with a test key
// compiled in) is installed into a scratch home and started; a signed
// installer of version B is served from 127.0.0.1. A offers B after its
// first delay ("Later" does nothing); a tampered installer is refused with
// the "Update failed" dialog while A runs on and nothing lands in the
// temporary folder; the genuine one, installed from the page's About
// screen, replaces A, which quits in an orderly way, and B runs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>

#include <cstdlib>
#include <fstream>

#include "support/env.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "window/page_host_control.hpp"
#include "support/eventually.hpp"

namespace tv::page_test {
namespace {

namespace fs = std::filesystem;

// Runs a command to its end; its exit status (-1 when it could not run).
int run(const std::vector<std::string>& argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return wait_exit(pid, 300s).value_or(-1);
}

// Processes whose program is `exe` (a path without links).
std::vector<pid_t> processes_running(const fs::path& exe) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec) == exe) found.push_back(std::stoi(name));
    }
    return found;
}

// Processes whose command line mentions `text` (the installer, the programs
// installed under the scratch home), for the clean-up.
std::vector<pid_t> processes_mentioning(const std::string& text) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) continue;
        std::string cmdline = tv::test::slurp(entry.path() / "cmdline");
        std::error_code ec;
        const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
        if (cmdline.find(text) != std::string::npos || exe.find(text) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    return tv::test::eventually(done, limit, 50ms);
}

// Sees a key of the app store written (renamed into place), even if a later
// start removes it again; its value at that moment.
class StoreWatch {
public:
    StoreWatch(const fs::path& dir, std::string file) : dir_(dir), file_(std::move(file)) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~StoreWatch() { ::close(fd_); }
    std::optional<std::string> wait(std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            alignas(inotify_event) char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            for (ssize_t off = 0; off < n;) {
                auto* ev = reinterpret_cast<inotify_event*>(buf + off);
                if (ev->len > 0 && file_ == ev->name) return tv::test::slurp(dir_ / file_);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        return std::nullopt;
    }

private:
    fs::path dir_;
    std::string file_;
    int fd_ = -1;
};

class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
        home = scratch.path() / "home";
        tmp = scratch.path() / "tmp";
        for (const auto& d : {home, tmp, scratch.path() / "data", scratch.path() / "state"}) fs::create_directories(d);
        fs::permissions(tmp, fs::perms::owner_all);
    }
    void TearDown() override {
        // The installer and B are not our children: end whatever of them runs.
        for (pid_t pid : processes_mentioning(scratch.path().string())) ::kill(pid, SIGTERM);
        eventually([&] { return processes_mentioning(scratch.path().string()).empty(); }, 30s);
        for (pid_t pid : processes_mentioning(scratch.path().string())) ::kill(pid, SIGKILL);
    }

    // A build tree with these programs, as scripts/release packs them.
    fs::path tree(const std::string& name, const fs::path& host) {
        const fs::path dir = scratch.path() / name;
        fs::create_directories(dir / "src/host");
        fs::create_directories(dir / "src/agent");
        fs::create_symlink(host, dir / "src/host/Tessivane");
        fs::create_symlink(TV_SEALWRIGHT, dir / "src/agent/sealwright");
        return dir;
    }
    void release(const fs::path& from, const std::string& version, const std::string& url_base, const fs::path& out) {
        ASSERT_EQ(run({TV_RELEASE, "--key", TV_TEST_KEY, "--url-base", url_base, "--notes-url",
                       "https://example.org/notes/" + version, "--from", from.string(), "--version", version, "--out",
                       out.string(), "--gzip-level", "1"}),
                  0);
    }

    tv::test::TempDir scratch;
    fs::path home, tmp;
};

TEST_F(UpdateEndToEnd, SignedInstallerReplacesTheRunningVersion) {
    const fs::path a_out = scratch.path() / "a-out";
    const fs::path b_out = scratch.path() / "b-out";

    tv::test::HttpServer server;
    const std::string b_installer_name = "tessivane-1.0.2-linux-x64.run";
    std::mutex mu;
    bool tampered = true;
    server.routes().Get("/desktop/update.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(tv::test::slurp(b_out / "update.json"), "application/json");
    });
    server.routes().Get("/dl/" + b_installer_name, [&](const httplib::Request&, httplib::Response& res) {
        std::string bytes = tv::test::slurp(b_out / b_installer_name);
        std::lock_guard l(mu);
        if (tampered) bytes[bytes.size() / 2] ^= 1;
        res.set_content(bytes, "application/octet-stream");
    });
    server.start();

    release(tree("a-tree", TV_HOST_A), "1.0.1", server.url("/dl"), a_out);
    release(tree("b-tree", TV_PROGRAM), "1.0.2", server.url("/dl"), b_out);

    // The user's session: this scratch home, its own temporary folder, the
    // test's update server.
    Profile profile("update");
    tv::test::ScopedEnv env_home("HOME", home.string());
    tv::test::ScopedEnv env_tmp("TMPDIR", tmp.string());
    tv::test::ScopedEnv env_data("XDG_DATA_HOME", (scratch.path() / "data").string());
    tv::test::ScopedEnv env_state("XDG_STATE_HOME", (scratch.path() / "state").string());
    tv::test::ScopedEnv env_url("TESSIVANE_UPDATE_URL", server.url("/desktop/update.json"));

    // Install A by hand, as a person would, and start it.
    ASSERT_EQ(run({"sh", (a_out / "tessivane-1.0.1-linux-x64.run").string()}), 0);
    const fs::path installed = home / ".local/opt/tessivane";
    ASSERT_TRUE(fs::is_symlink(installed));
    ASSERT_TRUE(fs::read_symlink(installed).string().starts_with("tessivane-1.0.1-"));
    auto a = std::make_unique<PageHost>((installed / "tessivane").string(), profile);
    ASSERT_TRUE(a->wait_ready()) << "A's window did not come up";

    // The loop's first check offers B; "Later" leaves everything as it is.
    a->send("dialog Later");
    auto offer = nlohmann::json::parse(a->read_line(120s).value_or("null"), nullptr, false);
    EXPECT_EQ(offer.value("title", ""), "Update Available");
    EXPECT_EQ(offer.value("text", ""), "Tessivane 1.0.2 is available (you have 1.0.1).\n\nhttps://example.org/notes/1.0.2");

    // The page's About screen: check, then install. The installer served is
    // tampered with.
    a->js("document.querySelector('a[href=\"/about\"]').click(); return ''");
    EXPECT_EQ(a->js_until("return document.getElementById('about-version')?.textContent ?? ''", "1.0.1"), "1.0.1");
    const std::string click_check =
        "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Check for updates').click(); return ''";
    const std::string install_button =
        "return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Install Tessivane 1.0.2') ? 'yes' : 'no'";
    const std::string click_install =
        "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Install Tessivane 1.0.2').click(); return ''";
    a->js(click_check);
    ASSERT_EQ(a->js_until(install_button, "yes"), "yes");
    a->js(click_install);
    a->send("dialog OK");
    auto failure = nlohmann::json::parse(a->read_line(120s).value_or("null"), nullptr, false);
    EXPECT_EQ(failure.value("title", ""), "Update failed");
    EXPECT_EQ(failure.value("text", ""), "updater: sha256 mismatch (tampered artifact)");
    EXPECT_EQ(a->js_until("return document.getElementById('update-status').textContent",
                          "updater: sha256 mismatch (tampered artifact)"),
              "updater: sha256 mismatch (tampered artifact)");
    EXPECT_TRUE(tv::test::names_in(tmp).empty()) << "the temporary folder holds " << tv::test::names_in(tmp).size();
    EXPECT_EQ(a->js("return await window.go.main.App.Version()"), "1.0.1");  // A runs on

    // Now the genuine installer: A stages it, starts it and quits; its
    // shut-down records the clean quit.
    {
        std::lock_guard l(mu);
        tampered = false;
    }
    ASSERT_TRUE(fs::is_directory(profile.app_store()));
    // The store names each key's file by the key in hex.
    StoreWatch clean_quit(profile.app_store(), "646961675f636c65616e5f717569745f7631.val");  // "diag_clean_quit_v1"
    a->js(click_check);
    ASSERT_EQ(a->js_until(install_button, "yes"), "yes");
    a->js(click_install);
    auto quit_record = clean_quit.wait(120s);
    ASSERT_TRUE(quit_record) << "A did not record a clean quit";
    EXPECT_TRUE(quit_record->ends_with("Z")) << *quit_record;
    EXPECT_EQ(a->wait_for_exit(120s), 0);

    // The installer waited for A to finish, switched the programs over and
    // started B, which now holds the single-instance lock.
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        return fs::read_symlink(installed, ec).string().starts_with("tessivane-1.0.2-");
    })) << "B was not installed; see " << (scratch.path() / "state/tessivane/install.log");
    const fs::path b_program = fs::canonical(installed / "Tessivane");
    EXPECT_EQ(tv::test::slurp(installed / "VERSION"), "1.0.2\n");
    std::vector<pid_t> b;
    ASSERT_TRUE(eventually([&] { return !(b = processes_running(b_program)).empty(); })) << "B is not running";
    const fs::path lock = profile.root / "run" / "cloud.tessivane.desktop.lock";
    EXPECT_TRUE(eventually([&] {
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        return held;
    })) << "B does not hold the single-instance lock";
    EXPECT_FALSE(processes_running(b_program).empty()) << "B vanished";
    // A's folder is gone; the staged installer stays where the host put it.
    for (const auto& e : fs::directory_iterator(home / ".local/opt")) {
        EXPECT_FALSE(e.path().filename().string().starts_with("tessivane-1.0.1-")) << e.path();
    }
    EXPECT_EQ(tv::test::names_in(tmp), std::vector<std::string>{"tessivane-updates-" + std::to_string(::getuid())});
}

}  // namespace
}  // namespace tv::page_test
