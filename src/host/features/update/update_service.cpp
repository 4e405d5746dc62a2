/*
 * Checks for a newer release, offers it in a dialog, and applies and relaunches it, either on a
 * call from the page or from a background thread. That thread runs run_loop, which waits and then
 * calls check_and_prompt; this uses UpdateCheck and, when the user accepts, UpdateApply. The
 * loop's waits end when either the application's context or the service's own stop token is
 * cancelled.
 */
#include "host/features/update/update_service.hpp"

#include <poll.h>

#include <cstdlib>
#include <vector>

#include "common/log.hpp"
#include "host/base/build_settings/build_settings.hpp"
#include "host/features/update/tick.hpp"
#include "host/features/update/updater/updater.hpp"

namespace tv::host::update {
namespace {

// How long shut-down waits for the loop to end.
constexpr auto kLoopStopWait = std::chrono::seconds(5);

// Waits until `when` or until `stop` ends; false when it ended.
bool wait_until(Clock::time_point when, const CancelView& stop) {
    std::vector<pollfd> fds;
    for (int fd : stop.wake_fds) fds.push_back({fd, POLLIN, 0});
    // Cancellation is tested before the clock, so a wait that is already overdue still returns
    // false once stop has ended.
    while (!stop.cancelled()) {
        const auto now = Clock::now();
        if (now >= when) return true;
        // Without a wake descriptor the end is noticed within a short slice.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now);
        if (fds.empty()) left = std::min(left, std::chrono::milliseconds(100));
        // Capped at a minute per poll so that the cast to int fits however long the wait is; a day
        // takes about 1,440 rounds. The time left was rounded up, because a remainder below a
        // millisecond cut to 0 would make the loop spin. The result of poll is not needed, as each
        // round tests stop and the clock afresh.
        const int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        ::poll(fds.data(), fds.size(), timeout);
    }
    return false;
}

std::string offer_message(const UpdateInfo& info) {
    std::string text = "Tessivane " + info.version + " is available (you have " + info.current + ").";
    if (!info.notes_url.empty()) text += "\n\n" + info.notes_url;
    return text;
}

}  // namespace

UpdateSettings UpdateSettings::from_build() {
    return {std::string(build::version()), std::string(build::update_public_key()),
            std::string(build::update_manifest_url())};
}

UpdateService::UpdateService(const ShellSlot& shell, CancelView app_ctx, UpdateSettings settings, LogSink log)
    : shell_(shell), app_ctx_(std::move(app_ctx)), settings_(std::move(settings)), log_(std::move(log)) {}

// Destroying a std::thread that is still joinable ends the program, so the loop has to be joined
// or detached first.
UpdateService::~UpdateService() { stop_update_loop(); }

void UpdateService::log(std::string_view line) const {
    if (log_) {
        log_(line);
    } else {
        log_line(line);
    }
}

std::string UpdateService::manifest_url() const {
    const char* env = std::getenv("TESSIVANE_UPDATE_URL");
    if (env != nullptr && *env != '\0') return env;
    return settings_.default_manifest_url;
}

Result<UpdateInfo> UpdateService::UpdateCheck() {
    auto r = updater::check(app_ctx_, manifest_url(), settings_.version, settings_.public_key);
    if (!r) {
        // A missing public key is an ordinary answer for the page, with only the current version
        // filled in.
        if (r.error().is(updater::kNotConfigured)) return UpdateInfo{false, false, "", settings_.version, ""};
        return fail(r.error());
    }
    return UpdateInfo{true, r->available, r->version, settings_.version, r->notes_url};
}

Status UpdateService::UpdateApply() {
    // Nothing is carried over from an earlier check, so the manifest may by now name a newer
    // release than the one offered.
    auto applied = updater::apply(app_ctx_, manifest_url(), settings_.version, settings_.public_key);
    if (!applied) {
        log("updater: apply failed: " + applied.error().text());
        show_update_error_dialog(applied.error());
        return fail(applied.error());
    }
    const std::string path = applied->new_app_path.native();
    // The update is already applied here, so a failure gets a message of its own, and the running
    // application stays open because quit is not reached.
    if (auto started = updater::relaunch(applied->new_app_path); !started) {
        log("updater: relaunch failed: " + started.error().text());
        show_update_error_dialog(Error::prefixed("update applied but relaunch failed: ", started.error()));
        return started;
    }
    log("updater: applied, relaunching from " + path);
    if (Shell* sh = shell_.get()) sh->quit();
    return {};
}

void UpdateService::show_update_error_dialog(const Error& error) {
    Shell* sh = shell_.get();
    if (sh == nullptr) {
        log("updater: error dialog itself failed: no window");
        return;
    }
    // Once the application is closing its window is gone, and a dialog asked
    // for then would never be answered.
    if (app_ctx_.cancelled()) {
        log("updater: error dialog itself failed: the application is closing");
        return;
    }
    MessageDialog d;
    d.kind = DialogKind::Error;
    d.title = kFailureTitle;
    d.message = error.text();
    d.buttons = {"OK"};
    d.default_button = "OK";
    d.cancel_button = "OK";
    if (auto shown = sh->message_dialog(d); !shown) log("updater: error dialog itself failed: " + shown.error().text());
}

void UpdateService::check_and_prompt() {
    auto info = UpdateCheck();
    if (!info) {
        log("updater: check failed: " + info.error().text());
        return;
    }
    // A build without a key or without a newer release ends the check with neither a dialog nor a
    // log line.
    if (!info->configured || !info->available) return;

    Shell* sh = shell_.get();
    // Looked at after the check, which can take a while: the application may have started closing
    // in the meantime.
    if (sh == nullptr || app_ctx_.cancelled()) {
        log(sh == nullptr ? "updater: dialog failed: no window" : "updater: dialog failed: the application is closing");
        return;
    }
    MessageDialog d;
    d.kind = DialogKind::Question;
    d.title = kOfferTitle;
    d.message = offer_message(*info);
    d.buttons = {kInstallButton, kLaterButton};
    d.default_button = kInstallButton;
    d.cancel_button = kLaterButton;
    auto answer = sh->message_dialog(d);
    if (!answer) {
        log("updater: dialog failed: " + answer.error().text());
        return;
    }
    // The answer is compared with the button's label. With any other answer nothing is installed,
    // and a later check can offer the release again.
    if (*answer == kInstallButton) (void)UpdateApply();  // it reports its own failures
}

void UpdateService::start_update_loop(LoopTiming timing) {
    std::lock_guard lock(loop_mu_);
    if (loop_started_) return;
    // Never reset, so a loop that was stopped cannot be started again.
    loop_started_ = true;
    // std::thread has no join with a time limit; the task's future gives stop_update_loop
    // something it can wait on for a bounded time. The future must be taken before the task is
    // moved into the thread.
    std::packaged_task<void()> task([this, timing] { run_loop(timing); });
    loop_done_ = task.get_future();
    loop_ = std::thread(std::move(task));
}

void UpdateService::stop_update_loop() {
    std::lock_guard lock(loop_mu_);
    loop_stop_.cancel();
    // True of a loop that never started and of one already joined or detached, so a second call,
    // such as the destructor's, ends here.
    if (!loop_.joinable()) return;
    if (loop_done_.wait_for(kLoopStopWait) == std::future_status::ready) {
        loop_.join();
    } else {
        loop_.detach();  // blocked on a dialog the closed shell will never answer
    }
}

void UpdateService::run_loop(LoopTiming timing) {
    const CancelView stop = app_ctx_.either(loop_stop_.view());
    if (!wait_until(Clock::now() + timing.first_delay, stop)) return;
    check_and_prompt();
    // The periodic timer starts once the first check has finished.
    const Clock::time_point start = Clock::now();
    Tick tick{start + timing.period, start + timing.period};
    while (wait_until(tick.at, stop)) {
        // The stop may have come after the wait's last test.
        if (stop.cancelled()) return;
        check_and_prompt();
        // Reckoned from the slot, not from when the check ended, so the schedule does not drift.
        // With a period of 24 hours, a check that ends 50 hours after its slot is followed by one
        // at once, standing for the tick at 48 hours, and the next falls at 72.
        tick = next_tick(tick.slot, timing.period, Clock::now());
    }
}

}  // namespace tv::host::update
