#include "host/shell/gtk/desktop_run.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <thread>

#include "common/user_dirs.hpp"
#include "host/shell/gtk/gtk_shell.hpp"
#include "host/shell/instance_lock/handover_queue.hpp"
#include "host/shell/gtk/resource_tree.hpp"
#include "host/shell/instance_lock/single_instance.hpp"

namespace tv::host::shell {
namespace {

std::string working_dir() {
    std::vector<char> buf(4096);
    return ::getcwd(buf.data(), buf.size()) ? std::string(buf.data()) : std::string();
}

// <config>/Tessivane/webview2; with no config folder at all the relative
// folder under the working directory, as an unset variable would give.
std::filesystem::path web_view_data_dir() {
    auto config = user_config_dir();
    std::filesystem::path base = config ? *config : std::filesystem::path();
    return base / "Tessivane" / "webview2";
}

}  // namespace

Status run_desktop(AppPort& app, const std::vector<std::string>& args) {
    auto runtime_dir = instance_runtime_dir();
    if (!runtime_dir) return fail(runtime_dir.error());
    auto lock = InstanceLock::acquire(*runtime_dir);
    if (!lock) return fail(lock.error());
    if (!*lock) return send_handover(*runtime_dir, {args, working_dir()});

    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

    register_page_resources();
    ResourceTree tree;
    GtkShell window(app, tree, WindowOptions{web_view_data_dir(), "/", {}});
    {
        // Hand-overs that arrive before start-up has stored the shell wait in
        // the queue until the application can take them.
        HandoverQueue handovers([&app] { return app.accepts_handovers(); },
                                [&app](const Handover& h) { app.handle_second_instance(h.args, h.working_dir); });
        if (auto st = (*lock)->listen([&handovers](Handover h) { handovers.push(std::move(h)); }); !st) return st;
        std::thread startup([&] { app.startup(window); });
        gtk_main();
        lock->reset();  // no further hand-overs into the queue
        // Start-up may still be waiting on a slow step; shut-down must see
        // everything it stored.
        startup.join();
    }
    app.shutdown();
    return {};
}

}  // namespace tv::host::shell
