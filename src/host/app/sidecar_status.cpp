/*
 * Builds a JSON object from the probe's record, with every key present even when the probe failed
 * early.
 */
#include "host/app/sidecar_status.hpp"

namespace tv::host {

nlohmann::json to_json(const SidecarStatus& s) {
    nlohmann::json j;
    j["available"] = s.available;
    j["path"] = s.path;
    j["crate"] = s.crate;
    j["protocol"] = s.protocol;
    j["ops"] = s.ops ? nlohmann::json(*s.ops) : nlohmann::json(nullptr);
    j["error"] = s.error;
    return j;
}

}  // namespace tv::host
