#pragma once
// The agent as the application's features reach it: the outcome of the
// start-up probe, published once and read without a lock, and the
// application's cancellation context, which ends every run at shut-down.
#include <atomic>
#include <memory>

#include "common/error.hpp"
#include "host/base/agent_runner/context.hpp"
#include "host/base/agent_runner/probe.hpp"
#include "host/base/agent_runner/runner.hpp"

namespace tv::host::agent_runner {

class AgentLink {
public:
    AgentLink() = default;
    AgentLink(const AgentLink&) = delete;
    AgentLink& operator=(const AgentLink&) = delete;

    // Start-up stores the probe's outcome once; readers see nothing or all of it.
    void publish(SidecarStatus status);
    // Null until start-up has probed.
    std::shared_ptr<const SidecarStatus> status() const { return status_.load(std::memory_order_acquire); }
    // A copy of the outcome; the empty record before the probe has finished.
    SidecarStatus status_copy() const;

    // A runtime for one run, or the probe's error text (empty before the
    // probe has finished) when the agent is not available.
    Result<Runtime> runtime() const;

    const Context& context() const { return ctx_; }
    // Ends every run bound to the context; later runs fail at once.
    void cancel() { ctx_.cancel(); }

private:
    Context ctx_;
    std::atomic<std::shared_ptr<const SidecarStatus>> status_;
};

}  // namespace tv::host::agent_runner
