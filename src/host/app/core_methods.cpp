// Deep links handed over by a second launch, and the small methods that
// belong to the application core itself.
#include "host/app/app.hpp"

namespace tv::host {

// The window comes forward even when no argument is a link. The first argument with the scheme is
// taken and later ones are ignored.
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
    {
        // Checking readiness and keeping the link form one step under the lock. FrontendReady
        // therefore falls either before it, and the link is sent below, or after it, and the link
        // waits for ConsumePendingDeepLink. The scope ends before the shell is called.
        std::lock_guard lock(deep_link_mu_);
        if (!deep_link_ready_) {
            pending_deep_link_ = link;  // the newest link wins
            return;
        }
    }
    Shell* sh = shell();
    if (sh == nullptr) return;
    sh->restore_and_show();
    sh->emit("deeplink", nlohmann::json::array({link}));
}

void App::FrontendReady() {
    std::lock_guard lock(deep_link_mu_);
    deep_link_ready_ = true;
}

std::string App::ConsumePendingDeepLink() {
    std::lock_guard lock(deep_link_mu_);
    return std::exchange(pending_deep_link_, std::string());
}

std::string App::Version() const { return build_info().version; }
std::string App::Platform() const { return build_info().platform; }

Result<std::string> App::Ping(const std::string& message) const {
    if (message.empty()) return fail("ping: empty message");
    return "pong: " + message;
}

SidecarStatus App::GetSidecarStatus() const {
    // With no probe result published yet, the page gets a default-constructed status.
    auto s = sidecar();
    return s ? *s : SidecarStatus{};
}

}  // namespace tv::host
