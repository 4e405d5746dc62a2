/*
 * Asks the configured tags URL once per call whether a model server is running and which models it
 * lists. The outcome is one of three: running with a list of names, not running with no error set
 * when there was no 200 answer, or an error text when the URL is malformed or a 200 reply could
 * not be used. Settings may change from another thread, since a mutex guards them.
 */
#include "host/features/models/ollama_status.hpp"

#include "common/http/client.hpp"
#include "common/http/url.hpp"
#include "common/strict_json.hpp"

namespace tv::host::models {

// An unset list becomes null, while a set but empty one becomes [].
nlohmann::json to_json(const OllamaStatus& s) {
    return {{"running", s.running},
            {"models", s.models ? nlohmann::json(*s.models) : nlohmann::json(nullptr)},
            {"error", s.error}};
}

// Returns nullopt on success, else the error text. A missing or null "models" counts as an empty
// list. On an error, out may already hold names from earlier entries.
std::optional<std::string> read_tag_list(std::string_view body, TagList& out) {
    auto doc = json::read_strict(body);
    if (!doc) return doc.error().text();
    if (!doc->is_object()) return "expected a JSON object, got " + std::string(json::kind_name(*doc));
    auto models = doc->find("models");
    if (models == doc->end() || models->is_null()) return std::nullopt;
    if (!models->is_array()) return "models: expected an array, got " + std::string(json::kind_name(*models));
    for (std::size_t i = 0; i < models->size(); ++i) {
        const auto& entry = (*models)[i];
        if (entry.is_null()) continue;
        if (!entry.is_object()) {
            // The index counts skipped nulls too: [null, 5] reports models[1].
            return "models[" + std::to_string(i) + "]: expected an object, got " + std::string(json::kind_name(entry));
        }
        std::string name, model;
        for (auto [key, field] : {std::pair{"name", &name}, std::pair{"model", &model}}) {
            auto it = entry.find(key);
            if (it == entry.end() || it->is_null()) continue;
            if (!it->is_string()) {
                return "models[" + std::to_string(i) + "]." + key + ": expected a string, got " +
                       std::string(json::kind_name(*it));
            }
            *field = it->get<std::string>();
        }
        // "name" wins, "model" is the fallback, and an entry with neither is dropped.
        if (!name.empty()) {
            out.names.push_back(std::move(name));
        } else if (!model.empty()) {
            out.names.push_back(std::move(model));
        }
    }
    return std::nullopt;
}

void ModelProbe::set_settings(ProbeSettings settings) {
    std::lock_guard lock(mu_);
    settings_ = std::move(settings);
}

OllamaStatus ModelProbe::status() const {
    // Copied under the lock, which is released before the request, so a slow server never blocks
    // set_settings.
    const ProbeSettings settings = [&] {
        std::lock_guard lock(mu_);
        return settings_;
    }();
    OllamaStatus out;
    // Checked first because a failed send without a 200 head is returned below with no error,
    // which would hide a bad URL.
    if (auto url = http::parse_url(settings.tags_url); !url) {
        out.error = "GET " + settings.tags_url + ": " + url.error().text();
        return out;
    }
    http::Request req;
    req.url = settings.tags_url;
    http::Options opts;
    opts.deadline = http::Clock::now() + settings.timeout;
    opts.max_body = http::kJsonReplyCap;
    bool answered = false;  // a 200 head came, so a failure now is the body's
    http::Handlers handlers;
    handlers.on_head = [&answered](const http::Head& h) -> Result<http::Next> {
        answered = h.status == 200;
        return answered ? http::Next::Continue : http::Next::Stop;
    };
    auto res = http::send(req, opts, handlers);
    if (!res && answered) {
        // Cut short or too slow after the head: the tag list cannot be read.
        out.error = "reading the tag list: " + res.error().text();
        return out;
    }
    if (!res || res->head.status != 200) return out;  // not there, too slow, or not answering
    // A cut body is incomplete, so report its size rather than a misleading JSON error.
    if (res->cut) {
        out.error = "reading the tag list: " + http::too_large_text(http::kJsonReplyCap);
        return out;
    }
    TagList tags;
    if (auto err = read_tag_list(res->body, tags)) {
        out.error = *err;
        return out;
    }
    out.running = true;
    out.models = std::move(tags.names);
    return out;
}

}  // namespace tv::host::models
