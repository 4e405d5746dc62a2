// Start-up and shut-down of the application: each feature's step, in order.
#include <chrono>

#include "common/log.hpp"
#include "common/time_text.hpp"
#include "host/app/app.hpp"
#include "host/features/media/media_service.hpp"
#include "host/features/mls/mls_service.hpp"
#include "host/base/agent_runner/agent_link.hpp"
#include "host/features/notify/notify_service.hpp"
#include "host/features/storage/page_storage.hpp"
#include "host/features/update/update_service.hpp"

namespace tv::host {

void App::startup(Shell& shell, const StartupSteps& steps) {
    shell_.set(shell);
    mls_->set_fault_point(steps.mls_fault_point);

    agent_->publish(steps.probe_sidecar ? steps.probe_sidecar() : agent_runner::probe_sidecar());

    auto store = steps.open_app_store ? steps.open_app_store() : kv::Store::open();
    if (store) {
        storage_->publish(std::move(*store));
    } else {
        log_line("appstore: " + store.error().text());
    }

    if (auto st = media_->prepare(); !st) {
        log_line("media temp dir: " + st.error().text());
        return;  // no registry, no notifications, no update loop in this run
    }

    // Without notifications the app runs on; only clicks go unanswered.
    if (auto st = notifications_->start(); !st) log_line("notify: init failed: " + st.error().text());

    updates_->start_update_loop(steps.update_loop);
}

void App::cancel() { agent_->cancel(); }

void App::shutdown() {
    cancel();
    updates_->stop_update_loop();
    if (auto store = storage_->app_store()) {
        // The page compares this with its own record of the previous run.
        auto st = store->set("diag_clean_quit_v1", rfc3339_utc(std::chrono::system_clock::now()));
        if (!st) log_line("appstore: record clean quit: " + st.error().text());
    }
    media_->purge();
}

}  // namespace tv::host
