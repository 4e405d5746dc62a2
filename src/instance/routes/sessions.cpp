// The signed-in sessions of the caller's account: the list, and ending one
// or all the others. An ended session keeps its device, as an expired one
// does: signing in again on that computer takes the device back.
#include "instance/routes/helpers.hpp"

namespace tv::instance {
namespace {

using nlohmann::json;

json session_json(const SessionInfo& s, std::int64_t current) {
    return {{"id", s.id},
            {"created_at", s.created_at},
            {"last_used_at", s.last_used_at},
            {"device_id", s.device_id ? json(*s.device_id) : json(nullptr)},
            {"device_name", s.device_name ? json(*s.device_name) : json(nullptr)},
            {"current", s.id == current}};
}

}  // namespace

void add_session_routes(Router& router, Instance& inst) {
    router.add("GET", "/api/sessions", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(list, inst.store().list_sessions(caller->user_id));
        json out = json::array();
        for (const auto& s : *list) out.push_back(session_json(s, caller->session_id));
        return HttpReply::json(200, {{"sessions", out}});
    });

    // Signs out everywhere else.
    router.add("DELETE", "/api/sessions", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        Effects effects;
        TV_REPLY_TRY(done, inst.store().end_sessions_keeping_devices(caller->user_id, caller->session_id,
                                                                      std::nullopt, effects));
        inst.apply(effects);
        return HttpReply::empty(204);
    });

    router.add("DELETE", "/api/sessions/{}", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        if (*id == caller->session_id) {
            return fault_reply(Fault{Refusal::bad_input, "end the current session with DELETE /api/sessions/current"});
        }
        Effects effects;
        TV_REPLY_TRY(done, inst.store().end_sessions_keeping_devices(caller->user_id, caller->session_id, *id, effects));
        inst.apply(effects);
        return HttpReply::empty(204);
    });
}

}  // namespace tv::instance
