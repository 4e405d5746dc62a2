#pragma once
// What start-up runs. The program uses default_startup_steps(); tests replace
// the pieces that reach outside the process.
#include <functional>
#include <memory>

#include "common/error.hpp"
#include "host/features/storage/kv/store.hpp"
#include "host/features/mls/mls_service.hpp"
#include "host/base/agent_runner/probe.hpp"
#include "host/features/update/update_service.hpp"

namespace tv::host {

using agent_runner::SidecarStatus;

struct StartupSteps {
    // Finds and handshakes with the agent; empty: search the usual places.
    std::function<SidecarStatus()> probe_sidecar;
    // Opens the app key-value store; empty: the user's config folder.
    std::function<Result<std::unique_ptr<kv::Store>>()> open_app_store;
    // The MLS methods' fault points; empty: none.
    mls::FaultPoint mls_fault_point;
    // The update loop's first delay and period; tests shorten them.
    update::LoopTiming update_loop;
};

// The program's steps: the usual probe and store, and the fault points named
// by TESSIVANE_MLS_CRASH (for crash-consistency tests of the real program).
StartupSteps default_startup_steps();

// Ends the process at once with status 1, unwinding nothing, when
// TESSIVANE_MLS_CRASH names the operation and point ("process_incoming:before_save").
void crash_if_named(std::string_view op, std::string_view point);

}  // namespace tv::host
