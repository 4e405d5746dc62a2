#pragma once
// What the page learns from UpdateCheck.
#include <string>

#include <nlohmann/json.hpp>

namespace tv::host::update {

struct UpdateInfo {
    bool configured = false;  // the build has an update public key
    bool available = false;   // the manifest's version is newer than ours
    std::string version;      // the manifest's version; empty when not configured
    std::string current;      // this build's version, always filled
    std::string notes_url;    // may be empty
};

// {"configured", "available", "version", "current", "notesUrl"}
nlohmann::json to_json(const UpdateInfo& info);

}  // namespace tv::host::update
