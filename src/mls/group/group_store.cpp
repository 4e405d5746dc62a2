// A group's records in storage: one entry per record under the group's
// identifier, each value a JSON string holding the standard base64 of the
// record's binary body (group_state_codec.hpp), e.g. "AQE=".
#include "mls/group/group_store.hpp"

#include <algorithm>

#include "mls/group/group_state_codec.hpp"
#include "mls/storage_ids.hpp"

namespace tv::mls::group {
namespace {

Error unreadable(std::string_view detail) {
    std::string text(kGroupRecordUnreadable.text);
    text.append(": ").append(detail);
    return Error::wrapped(std::move(text), Error(kGroupRecordUnreadable));
}

// Wipes a value read from storage once its body is out.
struct WipeOnExit {
    Bytes& b;
    ~WipeOnExit() { secure_wipe(b); }
};

}  // namespace

std::string group_identifier_json(ByteView group_id) { return vec_identifier_json(group_id); }

Status save_group(Storage& storage, const Group& group) {
    GroupRecordBodies bodies;
    TV_TRY_STATUS(GroupStateCodec::encode(group, bodies));
    const std::string id = group_identifier_json(group.context().group_id);
    for (std::size_t i = 0; i < kGroupRecordCount; ++i) {
        storage.put(storage_key(kGroupRecordLabels[i], id), record_value(bodies.body[i]));
    }
    return {};
}

Result<std::optional<Group>> load_group(const Storage& storage, ByteView group_id) {
    const std::string id = group_identifier_json(group_id);
    GroupRecordBodies bodies;
    for (std::size_t i = 0; i < kGroupRecordCount; ++i) {
        const std::string_view label = kGroupRecordLabels[i];
        std::optional<Bytes> value = storage.get(storage_key(label, id));
        if (!value) {
            // The group state record marks a stored group; without it there
            // is none. Any other record missing means a damaged group.
            if (i == static_cast<std::size_t>(GroupRecord::state)) return std::nullopt;
            return fail(unreadable(std::string(label) + ": record missing"));
        }
        WipeOnExit wipe{*value};
        auto body = record_body(*value);
        if (!body) return fail(unreadable(std::string(label) + ": " + body.error().text()));
        bodies.body[i] = std::move(*body);
    }
    auto group = GroupStateCodec::decode(bodies);
    if (!group) return fail(unreadable(group.error().text()));
    const Bytes& stored_id = group->context().group_id;
    if (!std::equal(stored_id.begin(), stored_id.end(), group_id.begin(), group_id.end())) {
        return fail(unreadable("GroupContext: the record is of another group"));
    }
    return std::optional<Group>(std::move(*group));
}

void delete_group(Storage& storage, ByteView group_id) {
    const std::string id = group_identifier_json(group_id);
    for (std::string_view label : kGroupRecordLabels) storage.erase(storage_key(label, id));
    for (std::string_view label : kUnusedGroupRecordLabels) storage.erase(storage_key(label, id));
}

}  // namespace tv::mls::group
