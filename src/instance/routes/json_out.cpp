/*
 * Turns storage records into the JSON that the routes send. Larger records are built from the
 * smaller converters: conversation_json uses user_json for members and request_json for pending
 * requests, and lease_json shares request_json. Binary values become base64 text, and an unset
 * optional becomes JSON null instead of a missing key. The functions keep no state, so they can be
 * called in any order.
 */
#include "instance/routes/json_out.hpp"

#include "common/base64.hpp"

namespace tv::instance {

using nlohmann::json;

json user_json(const User& u) { return {{"user_id", u.id}, {"username", u.username}}; }

json device_json(const Device& d) {
    return {{"device_id", d.id},          {"user_id", d.user_id},       {"name", d.name},
            {"created_at", d.created_at}, {"last_seen_at", d.last_seen_at}, {"current", d.current},
            {"key_packages", d.key_packages}, {"last_resort", d.last_resort}};
}

json count_json(const KeyPackageCount& c) {
    return {{"device_id", c.device_id}, {"remaining", c.remaining}, {"last_resort", c.last_resort}};
}

json request_json(const Request& r) {
    return {{"request_id", r.id},  {"kind", r.kind},           {"user_id", r.user_id},
            {"device_id", r.device_id}, {"created_at", r.created_at}};
}

json conversation_json(const Conversation& c) {
    json members = json::array();
    for (const auto& u : c.members) members.push_back(user_json(u));
    json devices = json::array();
    for (const auto& d : c.devices) devices.push_back({{"device_id", d.device_id}, {"user_id", d.user_id}});
    json pending = json::array();
    for (const auto& r : c.pending) pending.push_back(request_json(r));
    // Stays null when nobody holds a lease, so clients find the key in both cases.
    json lease = nullptr;
    if (c.lease) lease = {{"device_id", c.lease->device_id}, {"epoch", c.lease->epoch}, {"expires_at", c.lease->expires_at}};
    // group_id is encoded because raw bytes need not be valid UTF-8, which nlohmann's default dump
    // rejects by throwing.
    return {{"conversation_id", c.id},
            {"group_id", base64::encode(c.group_id)},
            {"title", c.title},
            {"epoch", c.epoch},
            {"created_by", c.created_by},
            {"created_at", c.created_at},
            {"members", members},
            {"devices", devices},
            {"in_group", c.in_group},
            {"pending", pending},
            {"lease", lease}};
}

json lease_json(const Lease& l) {
    json pending = json::array();
    for (const auto& r : l.pending) pending.push_back(request_json(r));
    return {{"conversation_id", l.conversation_id},
            {"device_id", l.device_id},
            {"epoch", l.epoch},
            {"expires_at", l.expires_at},
            {"pending", pending}};
}

json entry_json(const Entry& e) {
    // The three optional values start as null and are overwritten below when set, which keeps the
    // set of keys the same for each entry.
    json out{{"seq", e.seq},
             {"message_id", e.message_id},
             {"kind", e.kind},
             {"conversation_id", e.conversation_id},
             {"epoch", e.epoch},
             {"message", nullptr},
             {"sender_user_id", nullptr},
             {"sender_device_id", nullptr},
             {"created_at", e.created_at}};
    if (e.message) out["message"] = base64::encode(*e.message);
    if (e.sender_user_id) out["sender_user_id"] = *e.sender_user_id;
    if (e.sender_device_id) out["sender_device_id"] = *e.sender_device_id;
    return out;
}

json media_upload_json(const StoredFile& f, const std::string& base, std::int64_t expires,
                       const std::string& signature) {
    // With id ab, expires 1700 and signature s, signed_url ends in
    // /api/media/ab?expires=1700&sig=s. The media route reads expires as seconds. internal_url
    // carries no signature, so fetching it needs an authenticated session.
    const std::string url = base + "/api/media/" + f.id;
    return {{"id", f.id},
            {"byte_size", f.byte_size},
            {"mime_type", f.mime_type},
            {"signed_url", url + "?expires=" + std::to_string(expires) + "&sig=" + signature},
            {"internal_url", url}};
}

// The url has no signature: the files route authenticates the caller and compares the owner on
// each download.
json vault_file_json(const StoredFile& f, const std::string& base) {
    return {{"id", f.id},
            {"name", f.name},
            {"byte_size", f.byte_size},
            {"mime_type", f.mime_type},
            {"url", base + "/api/files/" + f.id},
            {"created_at", f.created_at}};
}

}  // namespace tv::instance
