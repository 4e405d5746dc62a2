/*
 * Locates the agent, asks for its version and compares the protocol, reporting failure inside the
 * returned record. Fields are filled as each step succeeds, so a failed record shows how far the
 * probe came; an empty path means that nothing was located.
 */
#include "host/base/agent_runner/probe.hpp"

#include "common/log.hpp"
#include "host/base/agent_runner/ops.hpp"

namespace tv::host::agent_runner {

SidecarStatus probe_sidecar(const LocateInputs& in, std::chrono::steady_clock::duration timeout) {
    SidecarStatus s;
    auto path = locate(in);
    if (!path) {
        s.error = path.error().text();
        log_line("sealwright sidecar: unavailable: " + s.error);
        return s;
    }
    s.path = path->string();

    // The timeout starts here, so the time spent in locate() does not count against it.
    Context ctx(timeout);
    auto v = version(Runtime{*path}, ctx);
    if (!v) {
        s.error = v.error().text();
        log_line("sealwright sidecar: version probe failed at " + s.path + ": " + s.error);
        return s;
    }
    // Copied before the protocol check, so that a mismatch still shows which agent answered.
    s.crate = v->crate;
    s.protocol = v->protocol;
    s.ops = v->ops;
    if (v->protocol != kProtocol) {
        s.error = "protocol " + std::to_string(v->protocol) + ", want " + std::to_string(kProtocol);
        log_line("sealwright sidecar: " + s.error + " (path " + s.path + ", crate " + s.crate + ")");
        return s;
    }
    s.available = true;
    log_line("sealwright sidecar: handshake ok, path=" + s.path + " crate=" + s.crate +
             " protocol=" + std::to_string(s.protocol) + " ops=" + std::to_string(s.ops ? s.ops->size() : 0));
    return s;
}

// ordered_json keeps the keys in the order assigned here, where plain nlohmann::json would sort
// them by name.
nlohmann::ordered_json to_json(const SidecarStatus& s) {
    nlohmann::ordered_json j;
    j["available"] = s.available;
    j["path"] = s.path;
    j["crate"] = s.crate;
    j["protocol"] = s.protocol;
    j["ops"] = s.ops ? nlohmann::ordered_json(*s.ops) : nlohmann::ordered_json(nullptr);
    j["error"] = s.error;
    return j;
}

}  // namespace tv::host::agent_runner
