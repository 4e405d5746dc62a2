// App's construction and the deep links handed over by a second launch.
#include "host/app/app.hpp"

#include "host/media/media_service.hpp"
#include "host/mls/mls_service.hpp"
#include "host/mlsbridge/agent_link.hpp"
#include "host/notify/notify_service.hpp"
#include "host/storage/page_storage.hpp"

namespace tv::host {

App::App()
    : agent_(std::make_unique<mlsbridge::AgentLink>()),
      mls_(std::make_unique<mls::MlsService>(*agent_)),
      storage_(std::make_unique<storage::PageStorage>()),
      media_(std::make_unique<media::MediaService>(shell_, *agent_, *mls_)),
      notifications_(std::make_unique<notify::NotifyService>(shell_)) {}

App::~App() = default;

void App::handle_second_instance(const std::vector<std::string>& args, const std::string& /*working_dir*/) {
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
    if (!now) return;
    Shell* sh = shell();
    if (sh == nullptr) return;
    sh->restore_and_show();
    sh->emit("deeplink", nlohmann::json::array({*now}));
}

}  // namespace tv::host
