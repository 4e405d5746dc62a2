#pragma once
// The host's one application object: the lifecycle hooks the shell calls and
// one service object per feature.
//
// How a feature joins the application:
//   1. Its service lives in its own folder, src/host/features/<feature>/ (a class that
//      owns the feature's state and implements its bound methods as plain
//      member functions; it depends on the feature's components and on what
//      it is given: the ShellSlot, the AgentLink, other services).
//   2. App owns it: a forward declaration and a member below, an accessor,
//      and its construction in app.cpp (plus its start-up or shut-down step
//      in lifecycle.cpp, if it has one). This header changes only then.
//   3. Its bound methods are one table in src/host/app/bound/<feature>.cpp,
//      added to the list in bound/features.hpp. The tables are merged into
//      the one sorted table that the shell dispatches through and the page's
//      binding is made from; a name bound twice stops the program at start.
//
// Services are built by the constructor and live as long as App. Whatever
// start-up sets (the shell, the agent probe, the opened stores) is published
// whole, so a call racing start-up sees either nothing or the complete value.
#include <memory>
#include <string>
#include <vector>

#include "host/app/deep_links.hpp"
#include "host/app/startup_steps.hpp"
#include "host/base/shell_api/shell.hpp"

namespace tv::host {

namespace agent_runner { class AgentLink; }
namespace mls { class MlsService; }
namespace storage { class PageStorage; }
namespace media { class MediaService; }
namespace notify { class NotifyService; }
namespace oauth { class YouTubeOAuth; }
namespace reader { class PageReader; }
namespace models { class ModelProbe; }
namespace update { class UpdateService; }

inline constexpr const char* kDeepLinkScheme = "tessivane://";

class App {
public:
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Lifecycle hooks called by the shell.
    void startup(Shell& shell, const StartupSteps& steps);
    // Ends every agent run, check and download in flight; shutdown() does
    // this first too.
    void cancel();
    void shutdown();
    void handle_second_instance(const std::vector<std::string>& args, const std::string& working_dir);
    void handle_deep_link(const std::string& link);

    // What the features share: the shell (null until start-up has stored
    // it), the agent and the page's deep-link slot.
    Shell* shell() const { return shell_.get(); }
    const ShellSlot& shell_slot() const { return shell_; }
    agent_runner::AgentLink& agent() { return *agent_; }
    DeepLinks& deep_links() { return deep_links_; }

    // Feature services.
    mls::MlsService& mls() { return *mls_; }
    storage::PageStorage& storage() { return *storage_; }
    media::MediaService& media() { return *media_; }
    notify::NotifyService& notifications() { return *notifications_; }
    oauth::YouTubeOAuth& youtube() { return *youtube_; }
    reader::PageReader& page_reader() { return *page_reader_; }
    models::ModelProbe& model_probe() { return *model_probe_; }
    update::UpdateService& updates() { return *updates_; }

private:
    ShellSlot shell_;
    DeepLinks deep_links_;
    std::unique_ptr<agent_runner::AgentLink> agent_;
    std::unique_ptr<mls::MlsService> mls_;
    std::unique_ptr<storage::PageStorage> storage_;
    std::unique_ptr<media::MediaService> media_;
    std::unique_ptr<notify::NotifyService> notifications_;
    std::unique_ptr<oauth::YouTubeOAuth> youtube_;  // its flows end with the agent's context
    std::unique_ptr<reader::PageReader> page_reader_;
    std::unique_ptr<models::ModelProbe> model_probe_;
    std::unique_ptr<update::UpdateService> updates_;
};

}  // namespace tv::host
