// Conversations: membership, re-add requests, the commit lease, commits and
// application messages.
#include "instance/routes/helpers.hpp"
#include "instance/wire/mls_header.hpp"

namespace tv::instance {
namespace {

using nlohmann::json;

// Registers the conversation routes. Each handler authenticates the caller, reads its path and
// body fields, and passes the caller to the store, which does the work and may fill an Effects for
// the instance to apply afterwards. Commits and application messages are read only as far as their
// MLS header: framed() checks the kind, and the header's group id and epoch go to the store with
// the bytes. Size and shape limits are checked here, before the store is called.
constexpr std::size_t kMaxTitle = 200;
constexpr std::size_t kMaxMembers = 1000;

// Reads an MLS message field and checks its wire format and content type.
Outcome<MessageHeader> framed(const Bytes& bytes, mls::ContentType want, const char* name) {
    // The name is the JSON field the bytes came from and opens each error text, as in "message is
    // not an application message".
    auto header = read_message_header(bytes);
    if (!header) return refuse(Refusal::bad_input, std::string(name) + ": " + header.error().text());
    // Both framings pass here, since a commit may come in either. The messages route narrows this
    // to PrivateMessage itself.
    if (header->wire_format != mls::WireFormat::private_message &&
        header->wire_format != mls::WireFormat::public_message) {
        return refuse(Refusal::bad_input, std::string(name) + " is not a PrivateMessage or PublicMessage");
    }
    if (header->content_type != want) {
        // Any wanted type other than commit is worded as an application message, so a third
        // content type would need its own text.
        return refuse(Refusal::bad_input,
                      std::string(name) + (want == mls::ContentType::commit ? " is not a commit" : " is not an application message"));
    }
    return std::move(*header);
}

// For use once the store call has succeeded. The reply is an argument, so its body is complete
// before the effects are applied, and applying them does not change it.
HttpReply with_effects(Instance& inst, const Effects& effects, HttpReply reply) {
    inst.apply(effects);
    return reply;
}

}  // namespace

// The handlers keep a reference to inst, which must outlive the router.
void add_conversation_routes(Router& router, Instance& inst) {
    router.add("POST", "/api/conversations", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(group_id, fields::bytes(*body, "group_id"));
        TV_REPLY_TRY(members, fields::integers(*body, "member_user_ids"));
        TV_REPLY_TRY(title, fields::opt_text(*body, "title"));
        // The limit counts bytes, so a title in a non-Latin script reaches 200 with fewer
        // characters. A missing title is stored as an empty string.
        if (*title && (*title)->size() > kMaxTitle) return fault_reply(Fault{Refusal::bad_input, "title too long"});
        // Bounds only the list in the request. An empty list passes here, unlike in the route that
        // adds members.
        if (members->size() > kMaxMembers) return fault_reply(Fault{Refusal::bad_input, "too many members"});
        Effects effects;
        TV_REPLY_TRY(conv, inst.store().create_conversation(*caller, *group_id, title->value_or(""), *members,
                                                            now_ms(), effects));
        return with_effects(inst, effects, HttpReply::json(201, conversation_json(*conv)));
    });

    router.add("GET", "/api/conversations", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(list, inst.store().list_conversations(*caller, now_ms()));
        json out = json::array();
        for (const auto& c : *list) out.push_back(conversation_json(c));
        return HttpReply::json(200, {{"conversations", out}});
    });

    router.add("GET", "/api/conversations/{}", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        TV_REPLY_TRY(conv, inst.store().conversation(*caller, *id, now_ms()));
        return HttpReply::json(200, conversation_json(*conv));
    });

    router.add("GET", "/api/conversations/{}/members", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        // Reads the whole conversation on behalf of the caller, so whatever access rule the store
        // applies to the conversation holds for its member list too.
        TV_REPLY_TRY(conv, inst.store().conversation(*caller, *id, now_ms()));
        json out = json::array();
        for (const auto& u : conv->members) out.push_back(user_json(u));
        return HttpReply::json(200, {{"members", out}});
    });

    router.add("POST", "/api/conversations/{}/members", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(users, fields::integers(*body, "user_ids"));
        // An empty list would change nothing, so it is refused. The text spells out kMaxMembers as
        // 1000; change both together.
        if (users->empty() || users->size() > kMaxMembers) {
            return fault_reply(Fault{Refusal::bad_input, "give 1 to 1000 user_ids"});
        }
        Effects effects;
        TV_REPLY_TRY(conv, inst.store().add_members(*caller, *id, *users, now_ms(), effects));
        return with_effects(inst, effects, HttpReply::json(200, conversation_json(*conv)));
    });

    router.add("DELETE", "/api/conversations/{}/members/{}", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        // Parameters follow the order of the braces in the path: first the conversation, then the
        // user to remove.
        TV_REPLY_TRY(user, path_id(req.params[1]));
        Effects effects;
        TV_REPLY_TRY(exists, inst.store().remove_member(*caller, *id, *user, now_ms(), effects));
        // A caller who has just removed themselves gets no body, because the conversation is read
        // below in the caller's name. The same goes when the store reports false, as there is then
        // nothing to show.
        if (*user == caller->user_id || !*exists) return with_effects(inst, effects, HttpReply::empty(204));
        TV_REPLY_TRY(conv, inst.store().conversation(*caller, *id, now_ms()));
        return with_effects(inst, effects, HttpReply::json(200, conversation_json(*conv)));
    });

    router.add("POST", "/api/conversations/{}/leave", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        Effects effects;
        // Leaving is the same store call as removing a member, with the caller as the target. The
        // result is not needed, since the answer is 204 either way.
        TV_REPLY_TRY(exists, inst.store().remove_member(*caller, *id, caller->user_id, now_ms(), effects));
        return with_effects(inst, effects, HttpReply::empty(204));
    });

    router.add("POST", "/api/conversations/{}/readd", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        Effects effects;
        TV_REPLY_TRY(request, inst.store().request_readd(*caller, *id, now_ms(), effects));
        // 202, as the call records a request and the re-add itself is still to come.
        return with_effects(inst, effects, HttpReply::json(202, request_json(*request)));
    });

    router.add("POST", "/api/conversations/{}/reset", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(group_id, fields::bytes(*body, "group_id"));
        Effects effects;
        // The client supplies the new group id, as it does on creation.
        TV_REPLY_TRY(conv, inst.store().reset_group(*caller, *id, *group_id, now_ms(), effects));
        return with_effects(inst, effects, HttpReply::json(200, conversation_json(*conv)));
    });

    router.add("POST", "/api/conversations/{}/lease", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(epoch, fields::integer(*body, "epoch"));
        // The client names the epoch it means to commit on, and the instance supplies the terms of
        // the lease. No Effects are involved in taking or releasing a lease.
        TV_REPLY_TRY(lease, inst.store().take_lease(*caller, *id, *epoch, now_ms(), inst.lease_terms()));
        return HttpReply::json(200, lease_json(*lease));
    });

    router.add("DELETE", "/api/conversations/{}/lease", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        TV_REPLY_TRY(done, inst.store().release_lease(*caller, *id, now_ms()));
        return HttpReply::empty(204);
    });

    router.add("POST", "/api/conversations/{}/commits", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        TV_REPLY_TRY(body, fields::object(req.body));
        CommitPost post;
        // Commit and welcome are each optional. Without a commit, the group id and epoch of the
        // post keep their defaults and the store judges the request.
        TV_REPLY_TRY(commit, fields::opt_bytes(*body, "commit"));
        TV_REPLY_TRY(welcome, fields::opt_bytes(*body, "welcome"));
        TV_REPLY_TRY(added, fields::texts(*body, "added_device_ids"));
        TV_REPLY_TRY(removed, fields::texts(*body, "removed_device_ids"));
        if (*commit) {
            TV_REPLY_TRY(header, framed(**commit, mls::ContentType::commit, "commit"));
            // Group id and epoch come from the commit's own header and not from separate JSON
            // fields, so they cannot disagree with the bytes being posted.
            post.group_id = header->group_id;
            post.epoch = static_cast<std::int64_t>(header->epoch);
        }
        if (*welcome) {
            // Handled by hand so that unreadable bytes and a message of another kind give the same
            // answer. The failure test must come first, as it guards the access to the header.
            auto header = read_message_header(**welcome);
            if (!header || header->wire_format != mls::WireFormat::welcome) {
                return fault_reply(Fault{Refusal::bad_input, "welcome is not an MLS Welcome"});
            }
        }
        // Moved only now, because the checks above still read these bytes.
        post.commit = std::move(*commit);
        post.welcome = std::move(*welcome);
        post.added_device_ids = std::move(*added);
        post.removed_device_ids = std::move(*removed);
        Effects effects;
        TV_REPLY_TRY(accepted, inst.store().accept_commit(*caller, *id, post, now_ms(), inst.lease_terms(), effects));
        // The reply always has the message_id key; it is null when the store reports no message
        // for this post.
        json message_id = nullptr;
        if (accepted->message_id) message_id = *accepted->message_id;
        return with_effects(inst, effects, HttpReply::json(201, {{"epoch", accepted->epoch}, {"message_id", message_id}}));
    });

    router.add("POST", "/api/conversations/{}/messages", [&inst](HttpRequest& req) -> RouteResult {
        TV_REPLY_TRY(caller, inst.authenticate(req.authorization));
        TV_REPLY_TRY(id, path_id(req.params[0]));
        TV_REPLY_TRY(body, fields::object(req.body));
        TV_REPLY_TRY(message, fields::bytes(*body, "message"));
        // Application messages are small (attachments go to media); commits
        // and Welcomes carry the group's tree and only have the body limit.
        if (static_cast<std::int64_t>(message->size()) > inst.options().max_message_bytes) {
            // The limit itself is allowed: with the default of 1024 * 1024, a message of 1048576
            // bytes passes and one of 1048577 is refused.
            return fault_reply(Fault{Refusal::too_large, "message larger than " +
                                                             std::to_string(inst.options().max_message_bytes) + " bytes"});
        }
        TV_REPLY_TRY(header, framed(*message, mls::ContentType::application, "message"));
        // A PublicMessage is signed but not encrypted, and MLS requires application data to be
        // sent encrypted, so the wider check in framed() is not enough here.
        if (header->wire_format != mls::WireFormat::private_message) {
            return fault_reply(Fault{Refusal::bad_input, "application messages must be PrivateMessages"});
        }
        Effects effects;
        TV_REPLY_TRY(accepted, inst.store().accept_message(*caller, *id, header->group_id,
                                                           static_cast<std::int64_t>(header->epoch), *message,
                                                           now_ms(), effects));
        // Relies on accept_message setting message_id whenever it succeeds; the commit route, by
        // contrast, allows for none.
        return with_effects(inst, effects,
                            HttpReply::json(201, {{"message_id", *accepted->message_id}, {"epoch", accepted->epoch}}));
    });
}

}  // namespace tv::instance
