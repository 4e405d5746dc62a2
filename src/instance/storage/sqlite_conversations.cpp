// Conversations and delivery on the SQLite store: who is a member, which
// devices have a leaf in the group, the requests the next committer carries
// out, the commit lease, and fan-out into the inboxes.
#include <algorithm>
#include <set>

#include "common/error.hpp"

#include "instance/storage/lease_rule.hpp"
#include "instance/storage/sqlite_store_impl.hpp"

namespace tv::instance::sqlite {
namespace {

using Tx = SQLite::Transaction;
// An IMMEDIATE transaction takes SQLite's write lock at BEGIN. What a method checks inside it
// (membership, epoch, lease) therefore still holds when it writes, even if another connection to
// the same database wants to write too.
constexpr auto kImmediate = SQLite::TransactionBehavior::IMMEDIATE;
// Shared by create_conversation and reset_group, whose refusal texts spell out the same 255;
// change them together.
constexpr std::size_t kMaxGroupId = 255;

}  // namespace

// Can run again at no cost: if the column is already there, it returns before opening a
// transaction. The ALTER and the UPDATE commit together, so a failure between them leaves no
// column behind and the next run starts over instead of skipping the fill.
void SqliteStore::upgrade_conversations() {
    bool has_column = false;
    {
        // Column 1 of each table_info row is the column's name. The braces end this statement
        // before the schema is changed.
        SQLite::Statement info(db_.raw(), "PRAGMA table_info(conversations)");
        while (info.executeStep()) has_column = has_column || info.getColumn(1).getString() == "lease_since";
    }
    if (has_column) return;
    Tx tx(db_.raw(), kImmediate);
    db_.raw().exec("ALTER TABLE conversations ADD COLUMN lease_since INTEGER NOT NULL DEFAULT 0");
    // A lease held across the upgrade counts from its last grant at most.
    db_.raw().exec("UPDATE conversations SET lease_since=lease_expires");
    tx.commit();
}

// ---- helpers (inside a transaction) ----

Outcome<SqliteStore::ConvRow> SqliteStore::member_conversation(const Caller& caller, std::int64_t id) {
    // The join on members is the access check for the methods that start here: a conversation that
    // does not exist and one the caller is not in both give not_found, so the answer does not
    // reveal which it was. The getColumn indexes below follow the order of the SELECT list.
    auto& s = db_.q(
        "SELECT c.id, c.group_id, c.title, c.epoch, c.created_by, c.created_at, c.lease_device, c.lease_epoch,"
        " c.lease_expires, c.lease_since FROM conversations c JOIN members m ON m.conversation_id=c.id AND m.user_id=?"
        " WHERE c.id=?");
    s.bind(1, caller.user_id);
    s.bind(2, id);
    if (!s.executeStep()) return refuse(Refusal::not_found, "no such conversation");
    ConvRow r;
    r.id = s.getColumn(0).getInt64();
    r.group_id = column_bytes(s.getColumn(1));
    r.title = s.getColumn(2).getString();
    r.epoch = s.getColumn(3).getInt64();
    r.created_by = s.getColumn(4).getInt64();
    r.created_at = s.getColumn(5).getInt64();
    // Stays empty while the column is NULL, as reset_group leaves it. Once a lease has been taken
    // the name remains after it expires, so a set lease_device alone does not mean the lease is
    // held; compare lease_expires with now as well.
    if (!s.getColumn(6).isNull()) r.lease_device = s.getColumn(6).getString();
    r.lease_epoch = s.getColumn(7).getInt64();
    r.lease_expires = s.getColumn(8).getInt64();
    r.lease_since = s.getColumn(9).getInt64();
    // A SELECT left on a row stays active and keeps its read open, so single-row lookups reset it.
    // The loops that step to the end do not need this.
    s.reset();
    return r;
}

// The gate for take_lease, accept_commit and accept_message. A device with no leaf (state 0) and
// one with a stale leaf (state 2) are both refused; only state 1 passes. Testing device_id first
// is what allows the dereferences after it.
Outcome<std::string> SqliteStore::in_step_device(const Caller& caller, const ConvRow& conv) {
    if (!caller.device_id) return refuse(Refusal::bad_input, "register a device first");
    if (group_state(conv.id, *caller.device_id) != 1) {
        return refuse(Refusal::forbidden, "this device is not in step with the conversation's group");
    }
    return *caller.device_id;
}

// Returns 0 when the device has no leaf row, 1 when it has one and is in step, and 2 when the row
// is there but marked stale. Callers that ask "is there a leaf?" must test for != 0, not for == 1.
int SqliteStore::group_state(std::int64_t conv, const std::string& device) {
    auto& s = db_.q("SELECT in_step FROM group_devices WHERE conversation_id=? AND device_id=?");
    s.bind(1, conv);
    s.bind(2, device);
    const int state = s.executeStep() ? (s.getColumn(0).getInt64() != 0 ? 1 : 2) : 0;
    s.reset();
    return state;
}

// Ordered by id, so the order in which requests were first filed. A request whose kind changes
// later keeps its row, and with it its place in this list.
std::vector<Request> SqliteStore::pending(std::int64_t conv) {
    auto& s = db_.q(
        "SELECT id, kind, user_id, device_id, created_at FROM requests WHERE conversation_id=? ORDER BY id");
    s.bind(1, conv);
    std::vector<Request> out;
    while (s.executeStep()) {
        out.push_back(Request{s.getColumn(0).getInt64(), s.getColumn(1).getString(), s.getColumn(2).getInt64(),
                              s.getColumn(3).getString(), s.getColumn(4).getInt64()});
    }
    return out;
}

// Combines the row it is given with members, devices and requests read now. It does not read the
// conversation row again, so a caller that has changed title, epoch, group id or lease must fetch
// a new ConvRow first, as reset_group does.
Conversation SqliteStore::view(const ConvRow& row, const Caller& caller, std::int64_t now) {
    Conversation c;
    c.id = row.id;
    c.group_id = row.group_id;
    c.title = row.title;
    c.epoch = row.epoch;
    c.created_by = row.created_by;
    c.created_at = row.created_at;
    {
        auto& s = db_.q(
            "SELECT u.id, u.username, u.created_at FROM members m JOIN users u ON u.id=m.user_id"
            " WHERE m.conversation_id=? ORDER BY u.id");
        s.bind(1, row.id);
        while (s.executeStep()) {
            c.members.push_back(User{s.getColumn(0).getInt64(), s.getColumn(1).getString(), s.getColumn(2).getInt64()});
        }
    }
    {
        // There is no filter on in_step: stale leaves are still in the group and are listed. For
        // the same reason in_group is true for a caller whose own leaf is stale.
        auto& s = db_.q("SELECT device_id, user_id FROM group_devices WHERE conversation_id=? ORDER BY device_id");
        s.bind(1, row.id);
        while (s.executeStep()) {
            c.devices.push_back(GroupDevice{s.getColumn(0).getString(), s.getColumn(1).getInt64()});
            if (caller.device_id && *caller.device_id == c.devices.back().device_id) c.in_group = true;
        }
    }
    c.pending = pending(row.id);
    // A lease counts as held only while lease_expires is strictly later than now: with
    // lease_expires 5000 it shows at 4999 and is gone at 5000. Its own pending list is left empty
    // because the conversation already carries the same requests.
    if (row.lease_device && row.lease_expires > now) {
        c.lease = Lease{row.id, *row.lease_device, row.lease_epoch, row.lease_expires, {}};
    }
    return c;
}

// A device must pass three tests to be sent anything: its leaf is in step, its user is still a
// member, and the device still exists. The membership join matters after drop_member, which leaves
// the leaf rows in place until a commit removes them.
std::vector<std::string> SqliteStore::recipients(std::int64_t conv, const std::string& except) {
    auto& s = db_.q(
        "SELECT g.device_id FROM group_devices g"
        " JOIN members m ON m.conversation_id=g.conversation_id AND m.user_id=g.user_id"
        " JOIN devices d ON d.id=g.device_id"
        " WHERE g.conversation_id=? AND g.in_step=1 AND g.device_id<>? ORDER BY g.device_id");
    s.bind(1, conv);
    s.bind(2, except);
    std::vector<std::string> out;
    while (s.executeStep()) out.push_back(s.getColumn(0).getString());
    return out;
}

// Stores the payload once in messages and adds one inbox row for each device in `to`. It must run
// inside the caller's transaction, or a failure could leave a message in some inboxes only.
// Effects are filled before the commit, so they mean something only if the whole call succeeds. A
// device that gets two deliveries in one call is listed twice.
std::int64_t SqliteStore::deliver(std::int64_t conv, const char* kind, std::int64_t epoch, const Bytes* data,
                                  std::optional<std::int64_t> sender_user, const std::string* sender_device,
                                  const std::vector<std::string>& to, std::int64_t now, Effects& effects) {
    auto& m = db_.q(
        "INSERT INTO messages(conversation_id, kind, epoch, data, sender_user, sender_device, created_at)"
        " VALUES(?,?,?,?,?,?,?)");
    m.bind(1, conv);
    m.bind(2, kind);
    m.bind(3, epoch);
    // bind with an index alone stores NULL. Entries without a payload or a sender, such as
    // "removed", thus differ from ones whose payload is empty.
    if (data) bind_bytes(m, 4, *data); else m.bind(4);
    if (sender_user) m.bind(5, *sender_user); else m.bind(5);
    if (sender_device) m.bind(6, *sender_device); else m.bind(6);
    m.bind(7, now);
    m.exec();
    // Must be read before the inbox inserts, since a later insert on this connection can replace
    // the last row id.
    const std::int64_t message_id = db_.raw().getLastInsertRowid();
    for (const auto& device : to) {
        auto& i = db_.q("INSERT INTO inbox(device_id, message_id, created_at) VALUES(?,?,?)");
        i.bind(1, device);
        i.bind(2, message_id);
        i.bind(3, now);
        i.exec();
        effects.devices_with_new_entries.push_back(device);
    }
    return message_id;
}

// Tells in-step devices that the list of requests has changed; the entry carries no payload, so
// they have to fetch the list itself. With nobody to tell, no message row is written. `except` is
// normally the calling device, which learns the result from its answer.
void SqliteStore::notify_requests(std::int64_t conv, const std::string& except, std::int64_t now, Effects& effects,
                                  std::optional<std::int64_t> by) {
    const auto to = recipients(conv, except);
    if (!to.empty()) deliver(conv, "requests", 0, nullptr, by, nullptr, to, now, effects);
}

// Picks the request from the leaf's state. No leaf gives "add". A stale leaf gives "readd". A leaf
// in step gives "readd" if its removal is already pending, and otherwise nothing. Example: a user
// is removed and added again before the next commit; the device still has its old leaf and a
// "remove" request, which turns into "readd", so the committer replaces the leaf.
void SqliteStore::request_add(std::int64_t conv, std::int64_t user, const std::string& device, std::int64_t now) {
    const int state = group_state(conv, device);
    std::string kind;
    if (state == 0) {
        kind = "add";
    } else {
        // A leaf is there: only a pending removal (or staleness) makes it need
        // replacing.
        auto& s = db_.q("SELECT kind FROM requests WHERE conversation_id=? AND device_id=?");
        s.bind(1, conv);
        s.bind(2, device);
        // Both "remove" and "readd" count, since either one means the present leaf is going away.
        const bool removal_pending = s.executeStep() && s.getColumn(0).getString() != "add";
        s.reset();
        if (state == 1 && !removal_pending) return;
        kind = "readd";
    }
    // There is at most one request per conversation and device. On a conflict only the kind
    // changes; the id and created_at of the first request stay.
    auto& s = db_.q(
        "INSERT INTO requests(conversation_id, kind, user_id, device_id, created_at) VALUES(?,?,?,?,?)"
        " ON CONFLICT(conversation_id, device_id) DO UPDATE SET kind=excluded.kind");
    s.bind(1, conv);
    s.bind(2, kind);
    s.bind(3, user);
    s.bind(4, device);
    s.bind(5, now);
    s.exec();
}

// With no leaf there is nothing to remove from the group, so a waiting "add" is simply cancelled.
// Otherwise the device's request becomes "remove", whatever kind it had before.
void SqliteStore::request_remove(std::int64_t conv, std::int64_t user, const std::string& device, std::int64_t now) {
    if (group_state(conv, device) == 0) {
        auto& s = db_.q("DELETE FROM requests WHERE conversation_id=? AND device_id=?");
        s.bind(1, conv);
        s.bind(2, device);
        s.exec();
        return;
    }
    auto& s = db_.q(
        "INSERT INTO requests(conversation_id, kind, user_id, device_id, created_at) VALUES(?,'remove',?,?,?)"
        " ON CONFLICT(conversation_id, device_id) DO UPDATE SET kind='remove'");
    s.bind(1, conv);
    s.bind(2, user);
    s.bind(3, device);
    s.bind(4, now);
    s.exec();
}

// Files requests for the user's devices, oldest device first. `except` names a device to leave
// out, such as the one that has just created the group and already has its leaf. The ids are
// collected before request_add runs its own statements.
void SqliteStore::add_requests_for_user(std::int64_t conv, std::int64_t user, const std::string& except,
                                        std::int64_t now) {
    std::vector<std::string> devices;
    auto& s = db_.q("SELECT id FROM devices WHERE user_id=? ORDER BY created_at, id");
    s.bind(1, user);
    while (s.executeStep()) devices.push_back(s.getColumn(0).getString());
    for (const auto& d : devices) {
        if (d != except) request_add(conv, user, d, now);
    }
}

// Returns whether the conversation still exists afterwards: false only when the last member has
// gone and the row was deleted. A user who was not a member also gives true, with nothing changed.
// It runs inside the caller's transaction. The group_devices rows stay, because the leaves are in
// the group until a commit takes them out.
bool SqliteStore::drop_member(std::int64_t conv, std::int64_t user, const std::string& except, std::int64_t now,
                              Effects& effects, std::optional<std::int64_t> by) {
    {
        // Goes first so that recipients() no longer counts this user when the others are notified
        // further down.
        auto& s = db_.q("DELETE FROM members WHERE conversation_id=? AND user_id=?");
        s.bind(1, conv);
        s.bind(2, user);
        if (s.exec() == 0) return true;
    }
    std::vector<std::string> in_group;
    {
        auto& s = db_.q("SELECT device_id FROM group_devices WHERE conversation_id=? AND user_id=?");
        s.bind(1, conv);
        s.bind(2, user);
        while (s.executeStep()) in_group.push_back(s.getColumn(0).getString());
    }
    {
        // Clears what was waiting for this user, including "add" requests of devices that never
        // got a leaf. It has to come before the request_remove loop, or it would delete the
        // removals filed there.
        auto& s = db_.q("DELETE FROM requests WHERE conversation_id=? AND user_id=?");
        s.bind(1, conv);
        s.bind(2, user);
        s.exec();
    }
    for (const auto& d : in_group) request_remove(conv, user, d, now);
    // Every device of the user hears that it is out.
    std::vector<std::string> devices;
    {
        auto& s = db_.q("SELECT id FROM devices WHERE user_id=?");
        s.bind(1, user);
        while (s.executeStep()) devices.push_back(s.getColumn(0).getString());
    }
    // Goes to the user's whole device list, with or without a leaf. recipients() could not supply
    // that list, since the user's membership is already gone.
    if (!devices.empty()) deliver(conv, "removed", 0, nullptr, std::nullopt, nullptr, devices, now, effects);
    {
        auto& s = db_.q("SELECT COUNT(*) FROM members WHERE conversation_id=?");
        s.bind(1, conv);
        s.executeStep();
        const bool empty = s.getColumn(0).getInt64() == 0;
        s.reset();
        // With no member left nobody could commit the removals, so the conversation is deleted and
        // notify_requests is skipped.
        if (empty) {
            auto& del = db_.q("DELETE FROM conversations WHERE id=?");
            del.bind(1, conv);
            del.exec();
            return false;
        }
    }
    notify_requests(conv, except, now, effects, by);
    return true;
}

// ---- conversations ----

Outcome<Conversation> SqliteStore::create_conversation(const Caller& caller, const Bytes& group_id,
                                                       const std::string& title,
                                                       const std::vector<std::int64_t>& member_ids, std::int64_t now,
                                                       Effects& effects) {
    (void)effects;
    // The calling device becomes the group's first leaf, so there has to be one.
    if (!caller.device_id) return refuse(Refusal::bad_input, "register a device first");
    if (group_id.empty() || group_id.size() > kMaxGroupId) {
        return refuse(Refusal::bad_input, "group_id must be 1 to 255 bytes");
    }
    return guarded(db_, [&]() -> Outcome<Conversation> {
        // Each early return below leaves the transaction uncommitted, and its destructor rolls it
        // back. The same holds for the other writing methods here: a refusal leaves no trace in
        // the database.
        Tx tx(db_.raw(), kImmediate);
        {
            auto& s = db_.q("SELECT 1 FROM conversations WHERE group_id=?");
            bind_bytes(s, 1, group_id);
            if (s.executeStep()) return refuse(Refusal::bad_input, "group_id already in use");
        }
        // The set adds the caller and drops duplicates. With caller 3 and member_ids {7, 7, 3} it
        // holds {3, 7}, so each user gets one members row.
        std::set<std::int64_t> members{caller.user_id};
        for (auto uid : member_ids) {
            auto& s = db_.q("SELECT 1 FROM users WHERE id=?");
            s.bind(1, uid);
            if (!s.executeStep()) return refuse(Refusal::bad_input, "unknown user " + std::to_string(uid));
            members.insert(uid);
        }
        {
            auto& s = db_.q(
                "INSERT INTO conversations(group_id, title, epoch, created_by, created_at) VALUES(?,?,0,?,?)");
            bind_bytes(s, 1, group_id);
            s.bind(2, title);
            s.bind(3, caller.user_id);
            s.bind(4, now);
            s.exec();
        }
        const std::int64_t id = db_.raw().getLastInsertRowid();
        for (auto uid : members) {
            auto& s = db_.q("INSERT INTO members(conversation_id, user_id) VALUES(?,?)");
            s.bind(1, id);
            s.bind(2, uid);
            s.exec();
        }
        {
            // The creator's device starts in step at epoch 0 and is the only leaf. The other
            // devices come in through the requests filed next.
            auto& s = db_.q("INSERT INTO group_devices(conversation_id, device_id, user_id, in_step) VALUES(?,?,?,1)");
            s.bind(1, id);
            s.bind(2, *caller.device_id);
            s.bind(3, caller.user_id);
            s.exec();
        }
        // The caller is in this set too, so the user's other devices get requests as well. No
        // notification is sent: the only device in the group is the calling one, and it sees the
        // pending list in the answer.
        for (auto uid : members) add_requests_for_user(id, uid, *caller.device_id, now);
        TV_TRY(row, member_conversation(caller, id));
        Conversation c = view(*row, caller, now);
        tx.commit();
        return c;
    });
}

Outcome<std::vector<Conversation>> SqliteStore::list_conversations(const Caller& caller, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<std::vector<Conversation>> {
        // The ids are read to the end before member_conversation and view run their own queries
        // for each. Higher ids come first, so the newest conversations lead.
        std::vector<std::int64_t> ids;
        {
            auto& s = db_.q("SELECT conversation_id FROM members WHERE user_id=? ORDER BY conversation_id DESC");
            s.bind(1, caller.user_id);
            while (s.executeStep()) ids.push_back(s.getColumn(0).getInt64());
        }
        std::vector<Conversation> out;
        for (auto id : ids) {
            TV_TRY(row, member_conversation(caller, id));
            out.push_back(view(*row, caller, now));
        }
        return out;
    });
}

Outcome<Conversation> SqliteStore::conversation(const Caller& caller, std::int64_t id, std::int64_t now) {
    // Only reads, so no write lock is taken. An expired lease is left out by view, not cleared
    // from the row.
    return guarded(db_, [&]() -> Outcome<Conversation> {
        TV_TRY(row, member_conversation(caller, id));
        return view(*row, caller, now);
    });
}

Outcome<Conversation> SqliteStore::add_members(const Caller& caller, std::int64_t id,
                                               const std::vector<std::int64_t>& user_ids, std::int64_t now,
                                               Effects& effects) {
    // One unknown user refuses the whole call, and the rollback also undoes the members added
    // earlier in the loop.
    return guarded(db_, [&]() -> Outcome<Conversation> {
        Tx tx(db_.raw(), kImmediate);
        TV_TRY(row, member_conversation(caller, id));
        bool changed = false;
        for (auto uid : user_ids) {
            auto& u = db_.q("SELECT 1 FROM users WHERE id=?");
            u.bind(1, uid);
            if (!u.executeStep()) return refuse(Refusal::bad_input, "unknown user " + std::to_string(uid));
            auto& s = db_.q("INSERT OR IGNORE INTO members(conversation_id, user_id) VALUES(?,?)");
            s.bind(1, id);
            s.bind(2, uid);
            // exec returns the number of rows changed. Zero means the user was already a member,
            // and their devices are not asked for again. With user_ids {4, 5} and 4 already in,
            // only the devices of 5 get requests, and one notification follows the loop instead of
            // one per user.
            if (s.exec() == 1) {
                add_requests_for_user(id, uid, "", now);
                changed = true;
            }
        }
        const std::string except = caller.device_id.value_or("");
        if (changed) notify_requests(id, except, now, effects);
        // The row read at the start is still good here: only members and requests have changed,
        // and view reads both anew.
        Conversation c = view(*row, caller, now);
        tx.commit();
        return c;
    });
}

Outcome<bool> SqliteStore::remove_member(const Caller& caller, std::int64_t id, std::int64_t user_id, std::int64_t now,
                                         Effects& effects) {
    // The condition on the caller is membership, so user_id may be the caller's own id, which is
    // how a member leaves. The result is drop_member's: false when this removed the last member
    // and the conversation with it.
    return guarded(db_, [&]() -> Outcome<bool> {
        Tx tx(db_.raw(), kImmediate);
        TV_TRY(row, member_conversation(caller, id));
        (void)row;
        // drop_member returns true for a user who is not a member, so this check is what turns
        // that case into not_found.
        auto& s = db_.q("SELECT 1 FROM members WHERE conversation_id=? AND user_id=?");
        s.bind(1, id);
        s.bind(2, user_id);
        if (!s.executeStep()) return refuse(Refusal::not_found, "no such member");
        // Ends the read on members before drop_member deletes from that table.
        s.reset();
        const bool exists = drop_member(id, user_id, caller.device_id.value_or(""), now, effects, caller.user_id);
        tx.commit();
        return exists;
    });
}

Outcome<Request> SqliteStore::request_readd(const Caller& caller, std::int64_t id, std::int64_t now,
                                            Effects& effects) {
    if (!caller.device_id) return refuse(Refusal::bad_input, "register a device first");
    return guarded(db_, [&]() -> Outcome<Request> {
        Tx tx(db_.raw(), kImmediate);
        TV_TRY(row, member_conversation(caller, id));
        const std::string& device = *caller.device_id;
        // Has to come before request_add. A leaf in step with nothing pending would make
        // request_add return without filing anything; marked stale, it has state 2 and gets
        // "readd". A device with no leaf skips this step and gets a plain "add".
        if (group_state(id, device) != 0) {
            // Its leaf is stale: nothing more is delivered to it until the
            // Welcome that brings it back.
            auto& s = db_.q("UPDATE group_devices SET in_step=0 WHERE conversation_id=? AND device_id=?");
            s.bind(1, id);
            s.bind(2, device);
            s.exec();
        }
        request_add(id, caller.user_id, device, now);
        Request out;
        // The state is now 0 or 2, and request_add files a request for both, so this loop finds
        // one. It may be an older row with its original id and created_at.
        for (auto& r : pending(id)) {
            if (r.device_id == device) out = r;
        }
        notify_requests(id, device, now, effects);
        (void)row;
        tx.commit();
        return out;
    });
}

Outcome<Conversation> SqliteStore::reset_group(const Caller& caller, std::int64_t id, const Bytes& group_id,
                                               std::int64_t now, Effects& effects) {
    (void)effects;
    // Starts the conversation over with a new group while keeping its id, title and members. The
    // calling device becomes the sole leaf at epoch 0, as in create_conversation, and the members'
    // other devices are asked for again.
    if (!caller.device_id) return refuse(Refusal::bad_input, "register a device first");
    if (group_id.empty() || group_id.size() > kMaxGroupId) {
        return refuse(Refusal::bad_input, "group_id must be 1 to 255 bytes");
    }
    return guarded(db_, [&]() -> Outcome<Conversation> {
        Tx tx(db_.raw(), kImmediate);
        TV_TRY(row, member_conversation(caller, id));
        (void)row;
        // Only in-step devices of current members block the reset. Stale leaves, and leaves of
        // users who have been removed, do not, since none of them could carry the old group on.
        if (!recipients(id, "").empty()) {
            return refuse(Refusal::bad_input, "the group still has devices in step; ask for a re-add instead");
        }
        {
            // This conversation's own row is still unchanged and is searched too, so passing the
            // present group_id again is refused: a reset needs a new one.
            auto& s = db_.q("SELECT 1 FROM conversations WHERE group_id=?");
            bind_bytes(s, 1, group_id);
            if (s.executeStep()) return refuse(Refusal::bad_input, "group_id already in use");
        }
        // Old leaves and requests must go before add_requests_for_user runs. request_add looks at
        // the leaf's state, and a leftover leaf would give "readd", although the new group holds
        // no such leaf.
        for (const char* sql : {"DELETE FROM group_devices WHERE conversation_id=?",
                                "DELETE FROM requests WHERE conversation_id=?"}) {
            auto& s = db_.q(sql);
            s.bind(1, id);
            s.exec();
        }
        {
            auto& s = db_.q(
                "UPDATE conversations SET group_id=?, epoch=0, lease_device=NULL, lease_epoch=0, lease_expires=0"
                " WHERE id=?");
            bind_bytes(s, 1, group_id);
            s.bind(2, id);
            s.exec();
        }
        {
            auto& s = db_.q("INSERT INTO group_devices(conversation_id, device_id, user_id, in_step) VALUES(?,?,?,1)");
            s.bind(1, id);
            s.bind(2, *caller.device_id);
            s.bind(3, caller.user_id);
            s.exec();
        }
        std::vector<std::int64_t> members;
        {
            auto& s = db_.q("SELECT user_id FROM members WHERE conversation_id=?");
            s.bind(1, id);
            while (s.executeStep()) members.push_back(s.getColumn(0).getInt64());
        }
        for (auto uid : members) add_requests_for_user(id, uid, *caller.device_id, now);
        // Read again because the first row still has the old group id, epoch and lease.
        TV_TRY(fresh, member_conversation(caller, id));
        Conversation c = view(*fresh, caller, now);
        tx.commit();
        return c;
    });
}

// ---- the commit lease and accepting messages ----

Outcome<Lease> SqliteStore::take_lease(const Caller& caller, std::int64_t id, std::int64_t epoch, std::int64_t now,
                                       LeaseTerms terms) {
    return guarded(db_, [&]() -> Outcome<Lease> {
        // The write lock makes reading the old lease and storing the new one a single step, so two
        // devices asking at once cannot both be granted on the same old state.
        Tx tx(db_.raw(), kImmediate);
        TV_TRY(row, member_conversation(caller, id));
        TV_TRY(device, in_step_device(caller, *row));
        // grant_lease takes the decision from the present holder, its times, the conversation's
        // epoch and the epoch asked for. Its refusal is passed on; otherwise it yields when the
        // holder's run began and when the lease ends.
        TV_TRY(grant, grant_lease({row->lease_device, row->lease_expires, row->lease_since, row->epoch}, *device,
                                  epoch, now, terms));
        const auto [since, expires] = *grant;
        auto& s = db_.q(
            "UPDATE conversations SET lease_device=?, lease_epoch=?, lease_expires=?, lease_since=? WHERE id=?");
        s.bind(1, *device);
        s.bind(2, epoch);
        s.bind(3, expires);
        s.bind(4, since);
        s.bind(5, id);
        s.exec();
        // The requests are read in the transaction that grants the lease, so the holder gets the
        // list as it stood at that moment.
        Lease lease{id, *device, epoch, expires, pending(id)};
        tx.commit();
        return lease;
    });
}

Done SqliteStore::release_lease(const Caller& caller, std::int64_t id, std::int64_t now) {
    // Releasing a lease the device does not hold succeeds and changes nothing, so a late or
    // repeated release does no harm to another holder.
    return guarded(db_, [&]() -> Done {
        Tx tx(db_.raw(), kImmediate);
        TV_TRY(row, member_conversation(caller, id));
        // The first test is needed because two empty optionals compare equal: a caller without a
        // device would otherwise match a conversation without a holder. min() can only shorten the
        // lease: at now 1000, an end of 5000 becomes 1000, while one of 900 stays.
        if (caller.device_id && row->lease_device == caller.device_id) {
            // The holder stays named, so taking it again at once goes on
            // with the same run.
            auto& s = db_.q("UPDATE conversations SET lease_expires=min(lease_expires, ?) WHERE id=?");
            s.bind(1, now);
            s.bind(2, id);
            s.exec();
        }
        tx.commit();
        return {};
    });
}

Outcome<Accepted> SqliteStore::accept_commit(const Caller& caller, std::int64_t id, const CommitPost& post,
                                             std::int64_t now, LeaseTerms terms, Effects& effects) {
    // All checks on the post run before the first write. Then the removals are applied, the
    // additions after them, and last the commit and Welcome are delivered and the epoch moves on.
    return guarded(db_, [&]() -> Outcome<Accepted> {
        Tx tx(db_.raw(), kImmediate);
        TV_TRY(row, member_conversation(caller, id));
        TV_TRY(device, in_step_device(caller, *row));
        // An empty lease_device compares unequal to the device, so a conversation without a holder
        // is refused too. A lease that ends exactly at now no longer counts.
        if (row->lease_device != *device || row->lease_expires <= now) {
            return refuse(Refusal::locked, "no commit lease");
        }
        if (post.commit) {
            if (post.group_id != row->group_id) return refuse(Refusal::bad_input, "commit is for another group");
            // Each commit moves the epoch on by one, so of two commits made for epoch 4 only the
            // first fits. The refusal carries the current epoch, which tells the sender how far
            // behind it is.
            if (post.epoch != row->epoch) {
                Fault f{Refusal::epoch_conflict, "the commit is not for the conversation's epoch"};
                f.epoch = row->epoch;
                return std::unexpected(f);
            }
        } else if (!post.added_device_ids.empty() || post.welcome || post.removed_device_ids.empty()) {
            // The form without a commit only corrects the roster: it must name at least one device
            // to remove and nothing else. It delivers nothing and leaves epoch and lease as they
            // were.
            return refuse(Refusal::bad_input, "without a commit only removed_device_ids may be given");
        }
        // The instance cannot read a commit's proposals, so it only takes
        // changes somebody asked for: each device named has a pending request.
        auto requested = [&](const std::string& d, const char* kind) {
            // "readd" answers for both directions, as it stands for a removal and an addition. A
            // plain "remove" does not permit adding the device, nor a plain "add" removing it.
            auto& q = db_.q("SELECT 1 FROM requests WHERE conversation_id=? AND device_id=? AND (kind=? OR kind='readd')");
            q.bind(1, id);
            q.bind(2, d);
            q.bind(3, kind);
            const bool found = q.executeStep();
            q.reset();
            return found;
        };
        // Catches duplicates, and tells the checks on additions below which leaves this same post
        // takes out.
        std::set<std::string> removed;
        for (const auto& d : post.removed_device_ids) {
            if (!removed.insert(d).second) return refuse(Refusal::bad_input, "device " + d + " listed twice");
            if (group_state(id, d) == 0) return refuse(Refusal::bad_input, "device " + d + " is not in the group");
            if (!requested(d, "remove")) return refuse(Refusal::bad_input, "no pending request removes device " + d);
        }
        std::vector<std::pair<std::string, std::int64_t>> added;
        std::set<std::string> added_seen;
        for (const auto& d : post.added_device_ids) {
            if (!added_seen.insert(d).second) return refuse(Refusal::bad_input, "device " + d + " listed twice");
            // The join requires that the device's user is a member now. An "add" request alone is
            // not enough, and the user id found here is needed for the new leaf row.
            auto& s = db_.q(
                "SELECT d.user_id FROM devices d JOIN members m ON m.user_id=d.user_id AND m.conversation_id=?"
                " WHERE d.id=?");
            s.bind(1, id);
            s.bind(2, d);
            if (!s.executeStep()) return refuse(Refusal::bad_input, "device " + d + " is not a member's device");
            const std::int64_t user = s.getColumn(0).getInt64();
            s.reset();
            // A device that has a leaf may be added only if the same post removes it. That is how
            // a re-add is done in one commit: the device appears in both lists.
            if (group_state(id, d) != 0 && !removed.contains(d)) {
                return refuse(Refusal::bad_input, "device " + d + " is already in the group");
            }
            if (!requested(d, "add")) return refuse(Refusal::bad_input, "no pending request adds device " + d);
            added.emplace_back(d, user);
        }
        // Refuses when exactly one of the two is present. Two added devices without a Welcome give
        // false != true; a Welcome without added devices gives true != false. The form without a
        // commit has neither and passes.
        if (added.empty() != !post.welcome) {
            return refuse(Refusal::bad_input, "a welcome goes with added devices, and only with them");
        }
        // Those who process the commit: the group as it was, in step.
        const auto before = recipients(id, *device);
        for (const auto& d : removed) {
            auto& del = db_.q("DELETE FROM group_devices WHERE conversation_id=? AND device_id=?");
            del.bind(1, id);
            del.bind(2, d);
            del.exec();
            // With the leaf gone, what remains of a "readd" is an "add". If this post adds the
            // device as well, the next loop deletes that request; if not, it waits for a later
            // commit.
            auto& r = db_.q(
                "UPDATE requests SET kind='add' WHERE conversation_id=? AND device_id=? AND kind='readd'");
            r.bind(1, id);
            r.bind(2, d);
            r.exec();
            auto& x = db_.q("DELETE FROM requests WHERE conversation_id=? AND device_id=? AND kind='remove'");
            x.bind(1, id);
            x.bind(2, d);
            x.exec();
        }
        // Runs after the removals, so a re-added device's old leaf row is gone before its new one,
        // in step again, is inserted. Its request has then been carried out and is deleted.
        for (const auto& [d, user] : added) {
            auto& ins = db_.q("INSERT INTO group_devices(conversation_id, device_id, user_id, in_step) VALUES(?,?,?,1)");
            ins.bind(1, id);
            ins.bind(2, d);
            ins.bind(3, user);
            ins.exec();
            auto& r = db_.q("DELETE FROM requests WHERE conversation_id=? AND device_id=?");
            r.bind(1, id);
            r.bind(2, d);
            r.exec();
        }
        // The answer for a correction without a commit: the epoch unchanged and no message id.
        Accepted out{row->epoch, std::nullopt};
        if (post.commit) {
            // The commit is filed under the epoch it was made in and the Welcome under the one it
            // leads to. At epoch 4 the commit's entry says 4, the Welcome's says 5, and the
            // conversation moves to 5.
            out.epoch = row->epoch + 1;
            out.message_id = deliver(id, "commit", row->epoch, &*post.commit, caller.user_id, &*device, before, now,
                                     effects);
            if (post.welcome) {
                std::vector<std::string> to;
                for (const auto& [d, user] : added) to.push_back(d);
                deliver(id, "welcome", out.epoch, &*post.welcome, caller.user_id, &*device, to, now, effects);
            }
            auto& s = db_.q("UPDATE conversations SET epoch=?, lease_epoch=?, lease_expires=? WHERE id=?");
            s.bind(1, out.epoch);
            s.bind(2, out.epoch);
            // The holder keeps the lease for the new epoch, renewed but never past the limit for
            // one run. With lease_since 10000, length_ms 5000 and max_hold_ms 30000, a commit at
            // 20000 extends it to 25000, while one at 38000 gets 40000 and not 43000. lease_since
            // is not touched, so committing again and again cannot move the limit.
            s.bind(3, std::min(now + terms.length_ms, row->lease_since + terms.max_hold_ms));
            s.bind(4, id);
            s.exec();
        }
        tx.commit();
        return out;
    });
}

Outcome<Accepted> SqliteStore::accept_message(const Caller& caller, std::int64_t id, const Bytes& group_id,
                                              std::int64_t epoch, const Bytes& message, std::int64_t now,
                                              Effects& effects) {
    // Takes the write lock before checking the epoch, so no commit can be accepted between that
    // check and the delivery.
    return guarded(db_, [&]() -> Outcome<Accepted> {
        Tx tx(db_.raw(), kImmediate);
        TV_TRY(row, member_conversation(caller, id));
        TV_TRY(device, in_step_device(caller, *row));
        if (group_id != row->group_id) return refuse(Refusal::bad_input, "message is for another group");
        // The epoch must match exactly, older or newer. The refusal names the current one, so that
        // the sender can catch up before it tries again.
        if (epoch != row->epoch) {
            Fault f{Refusal::epoch_conflict, "the message is not in the conversation's epoch"};
            f.epoch = row->epoch;
            return std::unexpected(f);
        }
        // While another device is making a commit it has left this epoch
        // behind and could not read the message; wait for its commit.
        if (row->lease_device && *row->lease_device != *device && row->lease_expires > now) {
            // The lease holder's own messages are not held up. The wait suggested is the time left
            // on the lease, at most 250 ms: with 3000 ms left it is 250, with 100 left it is 100.
            // It is above zero because the lease has not yet expired.
            Fault f{Refusal::locked, "a commit is being made; send again shortly"};
            // Commits take moments; the lease's full length is only a bound.
            f.retry_after_ms = std::min<std::int64_t>(row->lease_expires - now, 250);
            return std::unexpected(f);
        }
        // The sending device gets no copy in its inbox; the user's other in-step devices do. If
        // nobody else is in step, the message is still stored and its id returned.
        const auto to = recipients(id, *device);
        const std::int64_t message_id =
            deliver(id, "application", epoch, &message, caller.user_id, &*device, to, now, effects);
        tx.commit();
        return Accepted{epoch, message_id};
    });
}

}  // namespace tv::instance::sqlite
