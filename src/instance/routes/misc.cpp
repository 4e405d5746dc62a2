// Health, info and diagnostics.
#include "instance/routes/helpers.hpp"

namespace tv::instance {
namespace {

using nlohmann::json;

// The refusal text in read_logs spells this number out, so change both together.
constexpr std::size_t kMaxLogEntries = 100;

// Validates the whole upload before returning anything, so one bad entry refuses all of them and
// nothing is stored. Every record gets the same app_version and the same receive time `now`. An
// empty list is accepted and gives an empty result.
Outcome<std::vector<LogRecord>> read_logs(const json& body, std::int64_t now) {
    TV_TRY(version, fields::text(body, "app_version"));
    const auto it = body.find("entries");
    if (it == body.end() || !it->is_array()) return refuse(Refusal::bad_input, "entries must be a list");
    if (it->size() > kMaxLogEntries) return refuse(Refusal::bad_input, "at most 100 entries per upload");
    std::vector<LogRecord> out;
    for (std::size_t i = 0; i < it->size(); ++i) {
        const json& e = (*it)[i];
        // The index goes into the refusal text: a third entry that is not an object is reported as
        // entries[2].
        const std::string name = "entries[" + std::to_string(i) + "]";
        // Checked first because the field readers below look up keys in e.
        if (!e.is_object()) return refuse(Refusal::bad_input, name + " must be an object");
        TV_TRY(level, fields::text(e, "level"));
        if (*level != "info" && *level != "warn" && *level != "error") {
            return refuse(Refusal::bad_input, name + ".level must be info, warn or error");
        }
        TV_TRY(message, fields::text(e, "message"));
        TV_TRY(ts, fields::opt_text(e, "ts"));
        std::string fields_json = "null";
        // Absent and explicitly null fields both end up as the text "null".
        if (const auto f = e.find("fields"); f != e.end() && !f->is_null()) {
            if (!f->is_object()) return refuse(Refusal::bad_input, name + ".fields must be an object");
            // Written compactly with UTF-8 left unescaped. The replace handler swaps invalid UTF-8
            // for the replacement character; the default handler would throw out of the route.
            fields_json = f->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        // A missing ts is stored as an empty string. It is the client's own text, kept apart from
        // the server's `now`.
        out.push_back(LogRecord{*version, *level, *message, fields_json, ts->value_or(""), now});
    }
    return out;
}

}  // namespace

void add_misc_routes(Router& router, Instance& inst) {
    router.add("GET", "/api/health", [&inst](HttpRequest&) -> RouteResult {
        return HttpReply::json(200,
                               {{"status", "ok"}, {"version", kVersion}, {"instance_id", inst.store().instance_id()}});
    });

    router.add("GET", "/api/info", [&inst](HttpRequest&) -> RouteResult {
        // Answers without authentication, so a client can learn the registration mode and the
        // limits before it has a session.
        return HttpReply::json(200, {{"name", "tessivane-instance"},
                                     {"version", kVersion},
                                     {"api", 1},
                                     {"registration", inst.options().invite_only ? "invite" : "open"},
                                     {"max_upload_bytes", inst.options().max_upload},
                                     {"lease_ms", kLeaseMs},
                                     {"lease_max_hold_ms", inst.lease_terms().max_hold_ms},
                                     {"signed_url_seconds", inst.options().signed_url_seconds}});
    });

    router.add("POST", "/api/logs", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        // Tested before parsing, so an oversized body costs no JSON work. The number in the
        // message is written out by hand and has to follow kMaxLogBody.
        if (static_cast<std::int64_t>(req.body.size()) > kMaxLogBody) {
            return fault_reply(Fault{Refusal::too_large, "log upload larger than 262144 bytes"});
        }
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(records, read_logs(*body, now_ms()));
        TV_REPLY_TRY(stored, inst.store().add_logs(caller->user_id, *records));
        return HttpReply::json(201, {{"stored", *stored}});
    });

    router.add("GET", "/api/logs", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(limit, query_int(req, "limit", 100, 1, 500));
        TV_REPLY_TRY(list, inst.store().list_logs(caller->user_id, *limit));
        json out = json::array();
        for (const auto& r : *list) {
            // read_logs stored fields as text; parsing it again returns an object or null instead
            // of an escaped string. The false argument makes malformed text give a discarded value
            // rather than an exception.
            out.push_back({{"app_version", r.app_version},
                           {"level", r.level},
                           {"message", r.message},
                           {"fields", json::parse(r.fields_json, nullptr, false)},
                           {"ts", r.ts},
                           {"received_at", r.received_at}});
        }
        return HttpReply::json(200, {{"entries", out}});
    });
}

}  // namespace tv::instance
