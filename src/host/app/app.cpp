// App's construction and the deep links handed over by a second launch.
#include "host/app/app.hpp"

#include "host/app/build_info.hpp"
#include "host/features/media/media_service.hpp"
#include "host/features/mls/mls_service.hpp"
#include "host/base/agent_runner/agent_link.hpp"
#include "host/features/models/ollama_status.hpp"
#include "host/features/notify/notify_service.hpp"
#include "host/features/oauth/youtube.hpp"
#include "host/features/reader/page_fetch.hpp"
#include "host/features/storage/page_storage.hpp"
#include "host/features/update/update_service.hpp"

namespace tv::host {

namespace {

// The sign-in ends with the application's context (shut-down) and opens the
// browser through the shell, once start-up has set it.
oauth::YouTubeOAuth::Config youtube_config(const agent_runner::Context& app_context, const ShellSlot& shell) {
    oauth::YouTubeOAuth::Config c;
    c.app = CancelView::of(app_context);
    // Holds the slot by reference and looks the shell up on each call, so this can be built before
    // start-up. The slot must outlive the sign-in object; until a shell is set, the call does
    // nothing.
    c.open_browser = [&shell](const std::string& url) {
        if (Shell* sh = shell.get()) sh->open_in_browser(url);
    };
    return c;
}

// The reader's User-Agent names the running version.
reader::ReaderSettings reader_settings() {
    reader::ReaderSettings s;
    s.version = build_info().version;
    return s;
}

}  // namespace

// Members are built in the header's declaration order, whatever the order here: shell_ and agent_
// must stay declared ahead of the services that are handed them, and mls_ ahead of media_.
// Destruction runs in reverse, so those dependencies go last.
App::App()
    : agent_(std::make_unique<agent_runner::AgentLink>()),
      mls_(std::make_unique<mls::MlsService>(*agent_)),
      storage_(std::make_unique<storage::PageStorage>()),
      media_(std::make_unique<media::MediaService>(shell_, *agent_, *mls_)),
      notifications_(std::make_unique<notify::NotifyService>(shell_)),
      youtube_(std::make_unique<oauth::YouTubeOAuth>(youtube_config(agent_->context(), shell_))),
      page_reader_(std::make_unique<reader::PageReader>(reader_settings())),
      model_probe_(std::make_unique<models::ModelProbe>()),
      updates_(std::make_unique<update::UpdateService>(shell_, CancelView::of(agent_->context()))) {}

// Defined here because the header only forward-declares the services, and unique_ptr needs the
// complete types to delete them.
App::~App() = default;

void App::handle_second_instance(const std::vector<std::string>& args, const std::string& /*working_dir*/) {
    // The window comes forward even when no argument is a link; only the first link found is
    // handled.
    if (Shell* sh = shell()) sh->restore_and_show();
    for (const auto& arg : args) {
        if (arg.starts_with(kDeepLinkScheme)) {
            handle_deep_link(arg);
            return;
        }
    }
}

void App::handle_deep_link(const std::string& link) {
    auto now = deep_links_.offer(link);
    // An empty result ends the handling here, with no event and no change to the window.
    if (!now) return;
    Shell* sh = shell();
    if (sh == nullptr) return;
    sh->restore_and_show();
    sh->emit("deeplink", nlohmann::json::array({*now}));
}

}  // namespace tv::host
