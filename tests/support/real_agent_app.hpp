#pragma once
// The App started as the program starts it, except that the agent is the one
// at a path the test names (the build's sealwright) instead of the one the
// usual search would find.
#include <string>

#include "host/app/app.hpp"

namespace tv::test {

// Start-up steps whose probe finds the agent at `agent`.
inline host::StartupSteps agent_at(std::string agent) {
    host::StartupSteps steps;
    steps.probe_sidecar = [agent = std::move(agent)] {
        host::SidecarStatus s;
        s.available = true;
        s.path = agent;
        return s;
    };
    return steps;
}

// Starts `app` on `shell` with the agent at `agent`, working for the
// instance at `instance_url`.
inline Status start_with_agent(host::App& app, host::Shell& shell, const std::string& agent,
                               const std::string& instance_url) {
    app.startup(shell, agent_at(agent));
    return app.mls().ConfigureInstance(instance_url);
}

}  // namespace tv::test
