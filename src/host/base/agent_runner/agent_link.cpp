/*
 * Publishes the probe's record through an atomic pointer and derives copies and runtimes from it.
 */
#include "host/base/agent_runner/agent_link.hpp"

namespace tv::host::agent_runner {

void AgentLink::publish(SidecarStatus status) {
    status_.store(std::make_shared<const SidecarStatus>(std::move(status)), std::memory_order_release);
}

SidecarStatus AgentLink::status_copy() const {
    auto s = status();
    return s ? *s : SidecarStatus{};
}

Result<Runtime> AgentLink::runtime() const {
    // One load serves both the check and the reads, so they see the same record.
    auto s = status();
    if (!s || !s->available) return fail(s ? s->error : std::string());
    return Runtime{s->path};
}

}  // namespace tv::host::agent_runner
