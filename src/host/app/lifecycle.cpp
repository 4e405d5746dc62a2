// Start-up and shut-down of the application object.
#include <chrono>

#include "common/log.hpp"
#include "common/time_text.hpp"
#include "host/app/app.hpp"
#include "host/media/temp_dir.hpp"

#ifndef TESSIVANE_VERSION
#error "TESSIVANE_VERSION must be set by the build"
#endif

namespace tv::host {

BuildInfo build_info() { return {TESSIVANE_VERSION, "linux"}; }

void App::startup(Shell& shell, const StartupSteps& steps) {
    ctx_.store(&shell, std::memory_order_release);

    SidecarStatus status = steps.probe_sidecar ? steps.probe_sidecar() : mlsbridge::probe_sidecar();
    sidecar_.store(std::make_shared<const SidecarStatus>(std::move(status)), std::memory_order_release);

    auto store = steps.open_app_store ? steps.open_app_store() : kv::Store::open();
    if (store) {
        app_store_.store(std::shared_ptr<kv::Store>(std::move(*store)), std::memory_order_release);
    } else {
        log_line("appstore: " + store.error().text());
    }

    auto dir = media::temp_dir();
    if (!dir) {
        log_line("media temp dir: " + dir.error().text());
        return;  // no registry, no notifications, no update loop in this run
    }
    media::sweep_stale(*dir);
    media_dir_.store(std::make_shared<const std::filesystem::path>(*dir), std::memory_order_release);
    media_registry_.store(std::make_shared<media::Registry>(*dir), std::memory_order_release);

    // Without notifications the app runs on; only clicks go unanswered.
    auto notes = notifications_.init(shell, [this](const std::string& route) { handle_notification_click(route); });
    if (!notes) log_line("notify: init failed: " + notes.error().text());
}

void App::shutdown() {
    app_ctx_.cancel();
    if (auto store = app_store()) {
        // The page compares this with its own record of the previous run.
        auto st = store->set("diag_clean_quit_v1", rfc3339_utc(std::chrono::system_clock::now()));
        if (!st) log_line("appstore: record clean quit: " + st.error().text());
    }
    if (auto reg = media_registry()) reg->purge_all();
}

}  // namespace tv::host
