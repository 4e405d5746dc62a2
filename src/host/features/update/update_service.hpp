#pragma once
// Updates as the application offers them: the page's UpdateCheck and
// UpdateApply, and the background loop that checks 15 seconds after
// start-up and then once a day, offering a newer release in a dialog.
// Every message the user sees about updates comes from here; installing is
// the installer's business (the updater component verifies and starts it,
// then the application quits).
//
// No lock guards the update path: a page call may run while the loop's
// check or dialog is in progress, and each reads the manifest itself.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "host/base/shell_api/shell.hpp"
#include "host/features/update/update_info.hpp"

namespace tv::host::update {

struct UpdateSettings {
    std::string version;               // this build's version
    std::string public_key;            // hex; empty: updates not configured
    std::string default_manifest_url;  // used unless TESSIVANE_UPDATE_URL is set and non-empty

    // The values this program was built with.
    static UpdateSettings from_build();
};

struct LoopTiming {
    std::chrono::milliseconds first_delay = std::chrono::seconds(15);
    std::chrono::milliseconds period = std::chrono::hours(24);
};

// Dialog texts and labels.
inline constexpr const char* kOfferTitle = "Update Available";
inline constexpr const char* kInstallButton = "Install and Relaunch";
inline constexpr const char* kLaterButton = "Later";
inline constexpr const char* kFailureTitle = "Update failed";

class UpdateService {
public:
    using LogSink = std::function<void(std::string_view)>;

    // `app_ctx` ends at shut-down: it aborts a running check or download and
    // stops the loop. `log` defaults to the host's log.
    UpdateService(const ShellSlot& shell, CancelView app_ctx, UpdateSettings settings = UpdateSettings::from_build(),
                  LogSink log = {});
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Bound methods.
    Result<UpdateInfo> UpdateCheck();
    // On success the application has been asked to quit.
    Status UpdateApply();

    // One check from the loop; a newer release is offered in a dialog, and
    // accepting it runs UpdateApply. Failures are only logged.
    void check_and_prompt();
    // The "Update failed" dialog for `error`, waited for; a dialog that
    // cannot be shown is logged.
    void show_update_error_dialog(const Error& error);

    // Starts the background loop; a second call does nothing.
    void start_update_loop(LoopTiming timing = {});
    // Ends the loop and waits for it (briefly: a dialog that the closing
    // shell will never answer is left to the end of the process).
    void stop_update_loop();

    // TESSIVANE_UPDATE_URL when set and non-empty, else the default.
    std::string manifest_url() const;

private:
    void run_loop(LoopTiming timing);
    void log(std::string_view line) const;

    const ShellSlot& shell_;
    CancelView app_ctx_;
    UpdateSettings settings_;
    LogSink log_;

    std::mutex loop_mu_;  // guards the three fields below
    bool loop_started_ = false;
    std::thread loop_;
    std::future<void> loop_done_;
    CancelToken loop_stop_;
};

}  // namespace tv::host::update
