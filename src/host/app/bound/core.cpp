// The methods of the application core: the page's deep-link handshake, the
// build's version and platform, a ping, and the agent probe's outcome.
#include "host/app/bind.hpp"
#include "host/app/bound/features.hpp"
#include "host/app/build_info.hpp"
#include "host/base/agent_runner/agent_link.hpp"

namespace tv::host::features {
namespace {

Result<std::string> ping(const std::string& message) {
    if (message.empty()) return fail("ping: empty message");
    return "pong: " + message;
}

}  // namespace

std::vector<BoundMethod> core_methods() {
    return {
        // Sets the ready flag only; the kept link is fetched by ConsumePendingDeepLink.
        bound("FrontendReady", [](App& app) { app.deep_links().set_ready(); }),
        bound("ConsumePendingDeepLink", [](App& app) { return app.deep_links().take(); }),
        bound("Version", [](App&) { return build_info().version; }),
        bound("Platform", [](App&) { return build_info().platform; }),
        bound("Ping", [](App&, const std::string& message) { return ping(message); }),
        bound("SidecarStatus", [](App& app) { return app.agent().status_copy(); }),
    };
}

}  // namespace tv::host::features
