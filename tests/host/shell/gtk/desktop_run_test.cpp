// The program's run around a scripted application, in a real window: the
// instance lock is held until shut-down has finished (a launch during
// shut-down neither becomes a second instance nor gets a receipt for a
// hand-over that would be dropped), signals close the window like a person
// would, and shut-down stops taking page calls, cancels the application's
// work and waits, with a bound, for the calls still running.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/shell/gtk/desktop_run.hpp"
#include "host/shell/instance_lock/single_instance.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"
#include "window_fixture.hpp"

namespace tv::host::shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

// An application whose steps the test can watch and hold.
class ScriptedPort final : public AppPort {
public:
    void startup(Shell& shell) override {
        shell_ = &shell;
        record("startup");
    }
    void cancel() override {
        record("cancel");
        std::lock_guard l(mu_);
        cancelled_ = true;
        cv_.notify_all();
    }
    void shutdown() override {
        record("shutdown");
        std::unique_lock l(mu_);
        in_shutdown_ = true;
        cv_.notify_all();
        cv_.wait(l, [&] { return !hold_shutdown_; });
    }
    bool accepts_handovers() const override { return shell_ != nullptr; }
    void handle_second_instance(const std::vector<std::string>& args, const std::string&) override {
        record("handover " + (args.empty() ? std::string() : args[0]));
    }
    std::vector<std::string> method_names() const override { return {"UntilCancelled", "Stuck"}; }
    Result<nlohmann::json> call(std::string_view method, const nlohmann::json&) override {
        if (method != "UntilCancelled" && method != "Stuck") return fail("unknown method " + std::string(method));
        record("call " + std::string(method));
        std::unique_lock l(mu_);
        if (method == "UntilCancelled") {
            cv_.wait(l, [&] { return cancelled_; });
        } else {
            cv_.wait(l, [&] { return released_calls_; });
        }
        l.unlock();
        record("returned " + std::string(method));
        return nlohmann::json("done");
    }
    std::optional<std::filesystem::path> media_file(const std::string&) const override { return std::nullopt; }

    Shell* shell() const { return shell_.load(); }
    void hold_shutdown() { hold_shutdown_ = true; }
    void release_shutdown() {
        std::lock_guard l(mu_);
        hold_shutdown_ = false;
        cv_.notify_all();
    }
    void release_calls() {
        std::lock_guard l(mu_);
        released_calls_ = true;
        cv_.notify_all();
    }
    bool wait_in_shutdown() {
        std::unique_lock l(mu_);
        return cv_.wait_for(l, 120s, [&] { return in_shutdown_; });
    }
    std::vector<std::string> steps() {
        std::lock_guard l(mu_);
        return steps_;
    }
    bool saw(const std::string& step) {
        auto s = steps();
        return std::find(s.begin(), s.end(), step) != s.end();
    }

private:
    void record(std::string s) {
        std::lock_guard l(mu_);
        steps_.push_back(std::move(s));
    }
    std::atomic<Shell*> shell_{nullptr};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> steps_;
    bool cancelled_ = false;
    bool in_shutdown_ = false;
    bool hold_shutdown_ = false;
    bool released_calls_ = false;
};

class DesktopRun : public ::testing::Test {
public:
    void SetUp() override {
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display: run under xvfb-run";
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
        options.web_view_data = dir.path() / "webview";
        options.on_window = [this](GtkShell& w) { window = &w; };
    }
    test::TempDir dir;
    test::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
    ScriptedPort port;
    DesktopOptions options;
    GtkShell* window = nullptr;
    std::string method_to_call;

    // Once the page can call: starts `method` from the page without waiting
    // for it, waits until it runs in the application, then closes the window.
    void call_then_close(std::string method) {
        method_to_call = std::move(method);
        options.on_window = [this](GtkShell& w) {
            window = &w;
            g_timeout_add(20, [](gpointer self) -> gboolean {
                auto* t = static_cast<DesktopRun*>(self);
                if (!t->port.shell()) return G_SOURCE_CONTINUE;
                // The page has its binding once its script has named the window.
                const char* title = gtk_window_get_title(t->window->window());
                if (!title || !std::string(title).starts_with("Tessivane - ")) return G_SOURCE_CONTINUE;
                testing::run_js(t->window->web_view(), "window.go.main.App." + t->method_to_call + "(); return ''");
                if (pump_until([&] { return t->port.saw("call " + t->method_to_call); })) t->port.shell()->quit();
                return G_SOURCE_REMOVE;
            }, this);
        };
    }
};

TEST_F(DesktopRun, TheLockIsHeldUntilShutDownHasFinished) {
    port.hold_shutdown();
    Result<std::unique_ptr<InstanceLock>> during_run = fail("not tried"), during_shutdown = fail("not tried");
    std::thread launcher([&] {
        // A launch while the window is up is handed over and acknowledged.
        while (!port.shell()) std::this_thread::sleep_for(10ms);
        during_run = claim_instance(dir.path(), {{"tessivane://during-run"}, "/"}, 60s);
        port.shell()->quit();
        // A launch while shut-down runs gets neither the lock nor a receipt.
        if (port.wait_in_shutdown())
            during_shutdown = claim_instance(dir.path(), {{"tessivane://during-shutdown"}, "/"}, 500ms);
        port.release_shutdown();
    });
    auto end = run_desktop(port, {}, options);
    launcher.join();
    ASSERT_TRUE(end) << end.error().text();

    ASSERT_TRUE(during_run) << during_run.error().text();
    EXPECT_FALSE(*during_run) << "became a second instance while the first was running";
    EXPECT_FALSE(during_shutdown.has_value() && *during_shutdown) << "became a second instance during shut-down";
    EXPECT_FALSE(during_shutdown.has_value()) << "a hand-over during shut-down was acknowledged";
    EXPECT_TRUE(port.saw("handover tessivane://during-run"));
    EXPECT_FALSE(port.saw("handover tessivane://during-shutdown"));
    // Once the first has exited, the next launch starts on its own.
    auto after = claim_instance(dir.path(), {{}, "/"}, 0ms);
    ASSERT_TRUE(after && *after);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "cloud.tessivane.desktop.sock"));
}

TEST_F(DesktopRun, SignalsCloseTheWindowAndShutDownRunsInFull) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ScriptedPort p;
        std::thread sender([&] {
            while (!p.shell()) std::this_thread::sleep_for(10ms);
            ::kill(::getpid(), sig);
        });
        auto end = run_desktop(p, {}, options);
        sender.join();
        ASSERT_TRUE(end) << strsignal(sig) << ": " << end.error().text();
        EXPECT_EQ(p.steps(), (std::vector<std::string>{"startup", "cancel", "shutdown"})) << strsignal(sig);
    }
}

TEST_F(DesktopRun, ShutDownCancelsAndWaitsForRunningCalls) {
    // A call that ends only when the application's work is cancelled.
    call_then_close("UntilCancelled");
    auto end = run_desktop(port, {}, options);
    ASSERT_TRUE(end) << end.error().text();
    EXPECT_FALSE(end->calls_left_running);
    // The call ended (through the cancellation) before shut-down ran.
    EXPECT_EQ(port.steps(), (std::vector<std::string>{"startup", "call UntilCancelled", "cancel", "returned UntilCancelled",
                                                      "shutdown"}));
}

TEST_F(DesktopRun, ACallThatOutlivesTheBoundIsReported) {
    options.calls_bound = 200ms;
    call_then_close("Stuck");
    auto end = run_desktop(port, {}, options);
    ASSERT_TRUE(end) << end.error().text();
    EXPECT_TRUE(end->calls_left_running);
    EXPECT_TRUE(port.saw("shutdown"));
    port.release_calls();  // let the call's thread end before the port goes
    EXPECT_TRUE(pump_until([&] { return port.saw("returned Stuck"); }));
}

}  // namespace
}  // namespace tv::host::shell
