#pragma once
// The agent probe's outcome, made once at start-up and shown to the page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::host {

struct SidecarStatus {
    bool available = false;
    std::string path;
    std::string crate;
    std::int64_t protocol = 0;
    std::optional<std::vector<std::string>> ops;  // null until a version reply was obtained
    std::string error;
};

nlohmann::json to_json(const SidecarStatus& s);

}  // namespace tv::host
