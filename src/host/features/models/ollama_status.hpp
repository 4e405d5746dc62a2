#pragma once
// Whether a local Ollama model server is running, and which models it has,
// so the page can offer local models. The probe never fails: a server that
// is not there, is slow or answers anything but 200 is simply not running.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::host::models {

using namespace std::chrono_literals;

struct OllamaStatus {
    bool running = false;
    std::optional<std::vector<std::string>> models;  // null when not running
    std::string error;  // only for a request that cannot be made or an answer that cannot be read
};
nlohmann::json to_json(const OllamaStatus& s);

struct ProbeSettings {
    std::string tags_url = "http://127.0.0.1:11434/api/tags";
    std::chrono::milliseconds timeout = 2s;
};

class ModelProbe {
public:
    explicit ModelProbe(ProbeSettings settings = {}) : settings_(std::move(settings)) {}
    // OllamaStatus.
    OllamaStatus status() const;
    // Where later probes go (tests point them at their own server).
    void set_settings(ProbeSettings settings);

private:
    mutable std::mutex mu_;  // guards settings_
    ProbeSettings settings_;
};

// The model names of a tag list ({"models": [{"name", "model"}, ...]}): each
// entry's name, or its model when the name is empty; entries with neither
// are skipped. The error says what is wrong with an unreadable answer.
struct TagList {
    std::vector<std::string> names;
};
std::optional<std::string> read_tag_list(std::string_view body, TagList& out);

}  // namespace tv::host::models
