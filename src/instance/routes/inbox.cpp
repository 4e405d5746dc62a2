// Each device's inbox, read by cursor.
#include "instance/routes/helpers.hpp"

namespace tv::instance {
namespace {

using nlohmann::json;

// query_int falls back to this count when limit is absent; limit=0 or limit=501 is refused rather
// than clamped to the range.
constexpr std::int64_t kDefaultPage = 100;
constexpr std::int64_t kMaxPage = 500;

}  // namespace

json inbox_page_json(const InboxPage& page) {
    json entries = json::array();
    for (const auto& e : page.entries) entries.push_back(entry_json(e));
    return {{"entries", entries}, {"cursor", page.cursor}, {"more", page.more}};
}

void add_inbox_routes(Router& router, Instance& inst) {
    router.add("GET", "/api/inbox", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        // A session without a device stops here with bad_input, because the inbox is keyed by
        // device and not by user.
        TV_REPLY_TRY(device, caller_device(*caller));
        TV_REPLY_TRY(after, query_int(req, "after", 0, 0, INT64_MAX));
        TV_REPLY_TRY(limit, query_int(req, "limit", kDefaultPage, 1, kMaxPage));
        // Two bounds go to the store: the entry count from the query and a byte bound from the
        // options.
        TV_REPLY_TRY(page, inst.store().read_inbox(*device, *after, *limit, inst.options().inbox_page_bytes));
        return HttpReply::json(200, inbox_page_json(*page));
    });

    router.add("POST", "/api/inbox/ack", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(device, caller_device(*caller));
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(through, fields::integer(*body, "through"));
        // The ack is tied to the caller's own device id, so a client cannot name another device in
        // the body.
        TV_REPLY_TRY(done, inst.store().ack_inbox(*device, *through));
        return HttpReply::empty(204);
    });
}

}  // namespace tv::instance
