#include "host/shell/gtk/desktop_run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "common/log.hpp"
#include "common/user_dirs.hpp"
#include "host/base/files/private_dir.hpp"
#include "host/shell/gtk/display_lost.hpp"
#include "host/shell/gtk/gtk_shell.hpp"
#include "host/shell/gtk/resource_tree.hpp"
#include "host/shell/instance_lock/handover_gate.hpp"
#include "host/shell/instance_lock/single_instance.hpp"

namespace tv::host::shell {
namespace {

std::string working_dir() {
    std::vector<char> buf(4096);
    return ::getcwd(buf.data(), buf.size()) ? std::string(buf.data()) : std::string();
}

// <config>/Tessivane/webview2; with no config folder at all the relative
// folder under the working directory, as an unset variable would give.
std::filesystem::path default_web_view_data() {
    auto config = user_config_dir();
    std::filesystem::path base = config ? *config : std::filesystem::path();
    return base / "Tessivane" / "webview2";
}

// SIGTERM (the end of the desktop session, a service manager), SIGINT and
// SIGHUP close the window as the user would, so shut-down runs in full.
// Until the loop runs they wait in GLib's queue.
class CloseOnSignals {
public:
    explicit CloseOnSignals(Shell& shell) : shell_(shell) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) ids_.push_back(g_unix_signal_add(sig, &CloseOnSignals::on_signal, this));
    }
    ~CloseOnSignals() {
        for (guint id : ids_) g_source_remove(id);
    }
    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;

private:
    static gboolean on_signal(gpointer self) {
        static_cast<CloseOnSignals*>(self)->shell_.quit();  // a closed window stays closed
        return G_SOURCE_CONTINUE;
    }
    Shell& shell_;
    std::vector<guint> ids_;
};

// Waits, looking every 10 ms, until `done` holds: true then. While `drain`,
// whatever is queued for the main loop is run meanwhile, so the awaited
// work cannot wait on a loop that has stopped. False once `give_up` (if any)
// has passed.
bool wait_for(const std::function<bool()>& done, bool drain,
              std::optional<std::chrono::steady_clock::time_point> give_up) {
    while (!done()) {
        if (give_up && std::chrono::steady_clock::now() >= *give_up) return false;
        if (drain) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

Result<DesktopEnd> run_desktop(AppPort& app, const std::vector<std::string>& args, const DesktopOptions& options) {
    auto runtime_dir = instance_runtime_dir();
    if (!runtime_dir) return fail(runtime_dir.error());
    auto lock = claim_instance(*runtime_dir, {args, working_dir()}, options.launch_patience);
    if (!lock) return fail(lock.error());
    if (!*lock) return DesktopEnd{};  // handed over to the running instance

    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

    const auto web_view_data = options.web_view_data.empty() ? default_web_view_data() : options.web_view_data;
    // What the page stores (local storage, caches, cookies) is the user's.
    if (auto st = files::keep_program_dirs_private(web_view_data); !st) log_line("folders: " + st.error().text());

    register_page_resources();
    ResourceTree tree;
    // The window's place and last save folder live beside the web view's
    // data, so each profile keeps its own.
    GtkShell window(app, tree, WindowOptions{web_view_data, "/", {}, web_view_data.parent_path() / "window.json"});
    DesktopEnd end;
    {
        CloseOnSignals signals(window);
        if (options.on_window) options.on_window(window);
        // Hand-overs that arrive before start-up has stored the shell wait
        // at the gate until the application can take them.
        HandoverGate handovers([&app] { return app.accepts_handovers(); },
                               [&app](const Handover& h) { app.handle_second_instance(h.args, h.working_dir); });
        if (auto st = (*lock)->listen([&handovers](Handover h) { return handovers.deliver(h); }); !st)
            return fail(st.error());
        std::atomic<bool> started{false};
        std::thread startup([&] {
            app.startup(window);
            started = true;
        });
        // Shut-down, once the loop has ended: a later launch now waits for
        // the lock (held until the end) instead of being acknowledged and
        // dropped; the page's calls end or are given up on; start-up, which
        // may still wait on a slow step, is joined so that shut-down sees
        // everything it stored. While the display is there, jobs that
        // start-up or a call still queue for the main loop are run, so
        // neither waits on a loop that has stopped.
        auto shut_down = [&](bool display_usable) {
            handovers.close();
            (*lock)->stop_listening();
            window.stop_calls();
            app.cancel();
            const auto bound = [&] { return std::chrono::steady_clock::now() + options.calls_bound; };
            if (!wait_for([&] { return window.wait_for_calls(std::chrono::milliseconds(0)); }, display_usable, bound())) {
                log_line("shutdown: page calls still running after the wait");
                end.calls_left_running = true;
            }
            // Without the display, a start-up stuck on it is left behind:
            // the process ends right after.
            const bool joined = wait_for([&] { return started.load(); }, display_usable,
                                         display_usable ? std::nullopt : std::optional(bound()));
            if (joined) {
                startup.join();
            } else {
                startup.detach();
            }
            app.shutdown();
        };
        // The display going away (the end of the session) ends the process
        // from inside the loop: shut down there, without the toolkit.
        on_display_lost([&] { shut_down(false); });
        gtk_main();
        on_display_lost({});
        shut_down(true);
    }
    return end;
}

}  // namespace tv::host::shell
