// Conversations and delivery on the PostgreSQL store. Every change to a
// conversation holds its row (FOR UPDATE) until it commits; messages hold
// it shared, so they go out side by side but never across a commit. The
// lease and the epoch move by one conditional update each.
#include <algorithm>
#include <set>

#include "common/error.hpp"

#include "instance/storage/lease_rule.hpp"
#include "instance/storage/pg_store_impl.hpp"

namespace tv::instance::pg {
namespace {

constexpr std::size_t kMaxGroupId = 255;
// "OF c" locks just the conversation's row; the joined members row stays unlocked.
constexpr const char* kForUpdate = " FOR UPDATE OF c";
constexpr const char* kForShare = " FOR SHARE OF c";

}  // namespace

// ---- helpers (inside a transaction) ----

Outcome<PgStore::ConvRow> PgStore::member_conversation(const Caller& caller, std::int64_t id, const char* lock) {
    // The join on members is the access check: a conversation the caller does not belong to gives
    // no row, just like one that does not exist, so both are answered not_found. The reads below
    // go by position and must follow the column order of this SELECT.
    auto r = db_.run(std::string("SELECT c.id, c.group_id, c.title, c.epoch, c.created_by, c.created_at, c.lease_device,"
                                 " c.lease_epoch, c.lease_expires, c.lease_since FROM conversations c"
                                 " JOIN members m ON m.conversation_id=c.id AND m.user_id=$1 WHERE c.id=$2") +
                         lock,
                     Params().i64(caller.user_id).i64(id));
    if (!r.next()) return refuse(Refusal::not_found, "no such conversation");
    ConvRow c;
    c.id = r.i64(0);
    c.group_id = r.bytes(1);
    c.title = r.text(2);
    c.epoch = r.i64(3);
    c.created_by = r.i64(4);
    c.created_at = r.i64(5);
    c.lease_device = r.opt_text(6);
    c.lease_epoch = r.i64(7);
    c.lease_expires = r.i64(8);
    c.lease_since = r.i64(9);
    return c;
}

// Gives the caller's device id only if that device is in the group and in step. State 0 (not in
// the group) and state 2 (in it but out of step) are refused alike, so neither can send, commit or
// take the lease.
Outcome<std::string> PgStore::in_step_device(const Caller& caller, const ConvRow& conv) {
    if (!caller.device_id) return refuse(Refusal::bad_input, "register a device first");
    if (group_state(conv.id, *caller.device_id) != 1) {
        return refuse(Refusal::forbidden, "this device is not in step with the conversation's group");
    }
    return *caller.device_id;
}

// 0 means the device has no row in the group, 1 that it is in the group and in step, 2 that it is
// in the group but out of step. Callers that only ask about presence compare with 0, so an
// out-of-step device still counts as present for them.
int PgStore::group_state(std::int64_t conv, const std::string& device) {
    auto r = db_.run("SELECT in_step FROM group_devices WHERE conversation_id=$1 AND device_id=$2",
                     Params().i64(conv).text(device));
    return r.next() ? (r.boolean(0) ? 1 : 2) : 0;
}

// Ordered by id. request_add and request_remove change the kind of an existing row in place, so a
// request that turns from "remove" into "readd" keeps its position.
std::vector<Request> PgStore::pending(std::int64_t conv) {
    auto r = db_.run("SELECT id, kind, user_id, device_id, created_at FROM requests WHERE conversation_id=$1 ORDER BY id",
                     Params().i64(conv));
    std::vector<Request> out;
    while (r.next()) out.push_back(Request{r.i64(0), r.text(1), r.i64(2), r.text(3), r.i64(4)});
    return out;
}

// Combines the given row with members, devices and requests read now, so it shows what the
// transaction has already written to those tables. The conversation's own columns come from `row`:
// after changing title, epoch, group id or lease, read the row again before calling this.
Conversation PgStore::view(const ConvRow& row, const Caller& caller, std::int64_t now) {
    Conversation c;
    c.id = row.id;
    c.group_id = row.group_id;
    c.title = row.title;
    c.epoch = row.epoch;
    c.created_by = row.created_by;
    c.created_at = row.created_at;
    for (auto r = db_.run("SELECT u.id, u.username, u.created_at FROM members m JOIN users u ON u.id=m.user_id"
                          " WHERE m.conversation_id=$1 ORDER BY u.id",
                          Params().i64(row.id));
         r.next();) {
        c.members.push_back(User{r.i64(0), r.text(1), r.i64(2)});
    }
    for (auto r = db_.run("SELECT device_id, user_id FROM group_devices WHERE conversation_id=$1 ORDER BY device_id",
                          Params().i64(row.id));
         r.next();) {
        c.devices.push_back(GroupDevice{r.text(0), r.i64(1)});
        // Being listed is enough for in_group, even for a device marked out of step.
        if (caller.device_id && *caller.device_id == c.devices.back().device_id) c.in_group = true;
    }
    c.pending = pending(row.id);
    // An expired lease is not shown, though its device may still be named in the row. The Lease's
    // request list stays empty because the same requests are already in c.pending.
    if (row.lease_device && row.lease_expires > now) {
        c.lease = Lease{row.id, *row.lease_device, row.lease_epoch, row.lease_expires, {}};
    }
    return c;
}

// Devices that should get group traffic: in step, and owned by someone who is still a member. A
// removed member's devices stay in group_devices until a commit takes them out, and the join on
// members is what cuts them off in the meantime.
std::vector<std::string> PgStore::recipients(std::int64_t conv, const std::string& except) {
    auto r = db_.run(
        "SELECT g.device_id FROM group_devices g"
        " JOIN members m ON m.conversation_id=g.conversation_id AND m.user_id=g.user_id"
        " JOIN devices d ON d.id=g.device_id"
        " WHERE g.conversation_id=$1 AND g.in_step AND g.device_id<>$2 ORDER BY g.device_id",
        Params().i64(conv).text(except));
    std::vector<std::string> out;
    while (r.next()) out.push_back(r.text(0));
    return out;
}

// Locks the counters in device id order, so two transactions with overlapping lists wait for each
// other instead of deadlocking. The ORDER BY in the query is what sets the locking order. A caller
// that fills several lists in one transaction must lock their union first.
void PgStore::lock_inboxes(std::vector<std::string> devices) {
    if (devices.empty()) return;
    std::sort(devices.begin(), devices.end());
    db_.run("SELECT device_id FROM inbox_counters WHERE device_id=ANY($1::text[]) ORDER BY device_id FOR UPDATE",
            Params().text_array(devices));
}

// Stores one message and puts an entry for it into the inbox of each device in `to` that has a
// counter row. Those devices are added to `effects`; the message id is returned. With an empty
// `to` the message is still stored, but no inbox changes.
std::int64_t PgStore::deliver(std::int64_t conv, const char* kind, std::int64_t epoch, const Bytes* data,
                              std::optional<std::int64_t> sender_user, const std::string* sender_device,
                              std::vector<std::string> to, std::int64_t now, Effects& effects) {
    Params p;
    p.i64(conv).text(kind).i64(epoch);
    // An absent value must still be bound as NULL, or the parameters after it would shift by one
    // place.
    if (data) p.bytes(*data); else p.null();
    p.opt_i64(sender_user);
    if (sender_device) p.text(*sender_device); else p.null();
    p.i64(now);
    auto m = db_.run(
        "INSERT INTO messages(conversation_id, kind, epoch, data, sender_user, sender_device, created_at)"
        " VALUES($1,$2,$3,$4,$5,$6,$7) RETURNING id",
        p);
    m.next();
    const std::int64_t message_id = m.i64(0);
    if (to.empty()) return message_id;
    // The UPDATE below promises no order in which it locks the counters, so they are locked in
    // order beforehand. An inbox whose last_seq is 7 then gets entry 8, and the counter stays
    // locked until this transaction ends.
    lock_inboxes(to);
    // Each inbox gets the next number of its own counter: no gaps, and a
    // number becomes visible only after every smaller one of that inbox.
    auto r = db_.run(
        "WITH n AS (UPDATE inbox_counters SET last_seq=last_seq+1 WHERE device_id=ANY($1::text[])"
        " RETURNING device_id, last_seq)"
        " INSERT INTO inbox(device_id, seq, message_id, created_at) SELECT device_id, last_seq, $2::bigint, $3::bigint FROM n"
        " RETURNING device_id",
        Params().text_array(to).i64(message_id).i64(now));
    while (r.next()) effects.devices_with_new_entries.push_back(r.text(0));
    return message_id;
}

// Tells the in-step devices that the pending requests changed. The message has no data and epoch
// 0, so a device has to fetch the requests themselves. Call it after the membership and request
// changes, since the recipients are worked out from the tables as they stand.
void PgStore::notify_requests(std::int64_t conv, const std::string& except, std::int64_t now, Effects& effects,
                              std::optional<std::int64_t> by) {
    auto to = recipients(conv, except);
    if (!to.empty()) deliver(conv, "requests", 0, nullptr, by, nullptr, std::move(to), now, effects);
}

// Chooses the request from the device's state. Not in the group: "add". In step with no removal
// pending: nothing to do. Out of step, or in step with a removal pending: "readd". So if a user is
// removed and invited back before any commit, the device's "remove" turns into "readd" and the
// next commit replaces it in the group.
void PgStore::request_add(std::int64_t conv, std::int64_t user, const std::string& device, std::int64_t now) {
    const int state = group_state(conv, device);
    std::string kind;
    if (state == 0) {
        kind = "add";
    } else {
        auto r = db_.run("SELECT kind FROM requests WHERE conversation_id=$1 AND device_id=$2",
                         Params().i64(conv).text(device));
        // A pending "readd" counts here too, since it also includes a removal; asking again leaves
        // it a "readd".
        const bool removal_pending = r.next() && r.text(0) != "add";
        if (state == 1 && !removal_pending) return;
        kind = "readd";
    }
    // A device has at most one request per conversation. On conflict only the kind changes; the
    // id, user and creation time of the first request stay.
    db_.run("INSERT INTO requests(conversation_id, kind, user_id, device_id, created_at) VALUES($1,$2,$3,$4,$5)"
            " ON CONFLICT(conversation_id, device_id) DO UPDATE SET kind=excluded.kind",
            Params().i64(conv).text(kind).i64(user).text(device).i64(now));
}

// A device that never got into the group needs no commit to leave it, so its pending request is
// simply dropped. For a device in the group, whatever was pending becomes "remove", which stays
// until a commit or a later request changes it.
void PgStore::request_remove(std::int64_t conv, std::int64_t user, const std::string& device, std::int64_t now) {
    if (group_state(conv, device) == 0) {
        db_.run("DELETE FROM requests WHERE conversation_id=$1 AND device_id=$2", Params().i64(conv).text(device));
        return;
    }
    db_.run("INSERT INTO requests(conversation_id, kind, user_id, device_id, created_at) VALUES($1,'remove',$2,$3,$4)"
            " ON CONFLICT(conversation_id, device_id) DO UPDATE SET kind='remove'",
            Params().i64(conv).i64(user).text(device).i64(now));
}

// Asks for each of the user's devices except `except`, oldest first. request_add makes the choice
// per device, so this also suits a returning user whose old devices are still in the group.
void PgStore::add_requests_for_user(std::int64_t conv, std::int64_t user, const std::string& except,
                                    std::int64_t now) {
    std::vector<std::string> devices;
    for (auto r = db_.run("SELECT id FROM devices WHERE user_id=$1 ORDER BY created_at, id", Params().i64(user));
         r.next();) {
        devices.push_back(r.text(0));
    }
    for (const auto& d : devices) {
        if (d != except) request_add(conv, user, d, now);
    }
}

// Returns false only if the last member left and the conversation was deleted; a user who was not
// a member gives true and changes nothing. The members row goes first, so that recipients() no
// longer counts this user's devices when the others are notified at the end. The caller should
// hold the conversation's row.
bool PgStore::drop_member(std::int64_t conv, std::int64_t user, const std::string& except, std::int64_t now,
                          Effects& effects, std::optional<std::int64_t> by) {
    if (db_.run("DELETE FROM members WHERE conversation_id=$1 AND user_id=$2", Params().i64(conv).i64(user))
            .affected() == 0) {
        return true;
    }
    std::vector<std::string> in_group;
    for (auto r = db_.run("SELECT device_id FROM group_devices WHERE conversation_id=$1 AND user_id=$2",
                          Params().i64(conv).i64(user));
         r.next();) {
        in_group.push_back(r.text(0));
    }
    // Clears pending requests of all the user's devices, including "add" for those that never
    // joined; then only the devices really in the group get a "remove".
    db_.run("DELETE FROM requests WHERE conversation_id=$1 AND user_id=$2", Params().i64(conv).i64(user));
    for (const auto& d : in_group) request_remove(conv, user, d, now);
    std::vector<std::string> devices;
    for (auto r = db_.run("SELECT id FROM devices WHERE user_id=$1", Params().i64(user)); r.next();) {
        devices.push_back(r.text(0));
    }
    // Goes to all the user's devices, in the group or not. They are listed directly because
    // recipients() leaves out anyone who is no longer a member.
    if (!devices.empty()) deliver(conv, "removed", 0, nullptr, std::nullopt, nullptr, devices, now, effects);
    auto left = db_.run("SELECT count(*) FROM members WHERE conversation_id=$1", Params().i64(conv));
    left.next();
    if (left.i64(0) == 0) {
        db_.run("DELETE FROM conversations WHERE id=$1", Params().i64(conv));
        return false;
    }
    notify_requests(conv, except, now, effects, by);
    return true;
}

// ---- conversations ----

Outcome<Conversation> PgStore::create_conversation(const Caller& caller, const Bytes& group_id,
                                                   const std::string& title,
                                                   const std::vector<std::int64_t>& member_ids, std::int64_t now,
                                                   Effects& effects) {
    if (!caller.device_id) return refuse(Refusal::bad_input, "register a device first");
    if (group_id.empty() || group_id.size() > kMaxGroupId) {
        return refuse(Refusal::bad_input, "group_id must be 1 to 255 bytes");
    }
    return effectful(effects, [&](Effects& mine) -> Outcome<Conversation> {
        Tx tx(db_);
        // The creator is always a member, and a set drops repeats: caller 5 with member_ids {7, 5,
        // 7} gives {5, 7}.
        std::set<std::int64_t> members{caller.user_id};
        for (auto uid : member_ids) {
            if (!db_.run("SELECT 1 FROM users WHERE id=$1", Params().i64(uid)).next()) {
                return refuse(Refusal::bad_input, "unknown user " + std::to_string(uid));
            }
            members.insert(uid);
        }
        auto ins = db_.run(
            "INSERT INTO conversations(group_id, title, epoch, created_by, created_at) VALUES($1,$2,0,$3,$4)"
            " ON CONFLICT (group_id) DO NOTHING RETURNING id",
            Params().bytes(group_id).text(title).i64(caller.user_id).i64(now));
        // DO NOTHING returns no row when the group id is taken, so a duplicate becomes an ordinary
        // refusal rather than a database error that aborts the transaction.
        if (!ins.next()) return refuse(Refusal::bad_input, "group_id already in use");
        const std::int64_t id = ins.i64(0);
        for (auto uid : members) {
            db_.run("INSERT INTO members(conversation_id, user_id) VALUES($1,$2)", Params().i64(id).i64(uid));
        }
        // The group starts with one device, the creator's, in step at epoch 0. All others,
        // including the creator's own other devices, come in through requests that a later commit
        // fulfils.
        db_.run("INSERT INTO group_devices(conversation_id, device_id, user_id, in_step) VALUES($1,$2,$3,true)",
                Params().i64(id).text(*caller.device_id).i64(caller.user_id));
        for (auto uid : members) add_requests_for_user(id, uid, *caller.device_id, now);
        TV_TRY(row, member_conversation(caller, id));
        Conversation c = view(*row, caller, now);
        commit(tx, mine);
        return c;
    });
}

Outcome<std::vector<Conversation>> PgStore::list_conversations(const Caller& caller, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<std::vector<Conversation>> {
        // One snapshot for the whole list.
        Tx tx(db_);
        // PostgreSQL accepts this setting only before the transaction's first query. With it,
        // every id listed below can still be read in the loop, even if the caller is removed from
        // a conversation meanwhile; otherwise one such removal would fail the whole list with
        // not_found.
        db_.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
        std::vector<std::int64_t> ids;
        for (auto r = db_.run("SELECT conversation_id FROM members WHERE user_id=$1 ORDER BY conversation_id DESC",
                              Params().i64(caller.user_id));
             r.next();) {
            ids.push_back(r.i64(0));
        }
        std::vector<Conversation> out;
        for (auto id : ids) {
            TV_TRY(row, member_conversation(caller, id));
            out.push_back(view(*row, caller, now));
        }
        tx.commit();
        return out;
    });
}

Outcome<Conversation> PgStore::conversation(const Caller& caller, std::int64_t id, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<Conversation> {
        Tx tx(db_);
        // view() runs several queries; one snapshot keeps the epoch, members, devices and requests
        // consistent with each other.
        db_.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
        TV_TRY(row, member_conversation(caller, id));
        Conversation c = view(*row, caller, now);
        tx.commit();
        return c;
    });
}

// Adding someone who is already a member is no error and makes no requests. An unknown user
// refuses the whole call before commit(), so members inserted earlier in the loop are not kept
// either.
Outcome<Conversation> PgStore::add_members(const Caller& caller, std::int64_t id,
                                           const std::vector<std::int64_t>& user_ids, std::int64_t now,
                                           Effects& effects) {
    return effectful(effects, [&](Effects& mine) -> Outcome<Conversation> {
        Tx tx(db_);
        TV_TRY(row, member_conversation(caller, id, kForUpdate));
        bool changed = false;
        for (auto uid : user_ids) {
            if (!db_.run("SELECT 1 FROM users WHERE id=$1", Params().i64(uid)).next()) {
                return refuse(Refusal::bad_input, "unknown user " + std::to_string(uid));
            }
            if (db_.run("INSERT INTO members(conversation_id, user_id) VALUES($1,$2) ON CONFLICT DO NOTHING",
                        Params().i64(id).i64(uid))
                    .affected() == 1) {
                add_requests_for_user(id, uid, "", now);
                changed = true;
            }
        }
        // One notice covers all the new members, and none is sent if nobody was new. The `row`
        // read above still serves for view(), because adding members changes no column of the
        // conversation.
        if (changed) notify_requests(id, caller.device_id.value_or(""), now, mine);
        Conversation c = view(*row, caller, now);
        commit(tx, mine);
        return c;
    });
}

// The result tells whether the conversation still exists; it is false when the last member was
// removed. `user_id` may be the caller's own, which is how a member leaves.
Outcome<bool> PgStore::remove_member(const Caller& caller, std::int64_t id, std::int64_t user_id, std::int64_t now,
                                     Effects& effects) {
    return effectful(effects, [&](Effects& mine) -> Outcome<bool> {
        Tx tx(db_);
        TV_TRY(row, member_conversation(caller, id, kForUpdate));
        // Needed because drop_member treats a non-member as success. The row lock taken above
        // keeps the answer valid until drop_member runs.
        if (!db_.run("SELECT 1 FROM members WHERE conversation_id=$1 AND user_id=$2", Params().i64(id).i64(user_id))
                 .next()) {
            return refuse(Refusal::not_found, "no such member");
        }
        const bool exists = drop_member(id, user_id, caller.device_id.value_or(""), now, mine, caller.user_id);
        commit(tx, mine);
        return exists;
    });
}

// Marks the caller's device out of step and asks for it to be put into the group anew. Until a
// commit does so, the device gets no group messages and in_step_device refuses it.
Outcome<Request> PgStore::request_readd(const Caller& caller, std::int64_t id, std::int64_t now, Effects& effects) {
    if (!caller.device_id) return refuse(Refusal::bad_input, "register a device first");
    return effectful(effects, [&](Effects& mine) -> Outcome<Request> {
        Tx tx(db_);
        TV_TRY(row, member_conversation(caller, id, kForUpdate));
        const std::string& device = *caller.device_id;
        // Must come before request_add, which does nothing for an in-step device without a pending
        // removal. Once marked, the device has state 2 and gets "readd"; one that was never in the
        // group keeps state 0 and gets "add".
        if (group_state(id, device) != 0) {
            db_.run("UPDATE group_devices SET in_step=false WHERE conversation_id=$1 AND device_id=$2",
                    Params().i64(id).text(device));
        }
        request_add(id, caller.user_id, device, now);
        Request out;
        for (auto& r : pending(id)) {
            if (r.device_id == device) out = r;
        }
        notify_requests(id, device, now, mine);
        commit(tx, mine);
        return out;
    });
}

// Starts the conversation over with a new group when no current member has a device in step, so
// nobody is left who could commit. Members and the conversation id stay; group devices, requests,
// epoch and lease are replaced, with the caller's device as the first of the new group.
Outcome<Conversation> PgStore::reset_group(const Caller& caller, std::int64_t id, const Bytes& group_id,
                                           std::int64_t now, Effects& effects) {
    if (!caller.device_id) return refuse(Refusal::bad_input, "register a device first");
    if (group_id.empty() || group_id.size() > kMaxGroupId) {
        return refuse(Refusal::bad_input, "group_id must be 1 to 255 bytes");
    }
    return effectful(effects, [&](Effects& mine) -> Outcome<Conversation> {
        Tx tx(db_);
        TV_TRY(row, member_conversation(caller, id, kForUpdate));
        if (!recipients(id, "").empty()) {
            return refuse(Refusal::bad_input, "the group still has devices in step; ask for a re-add instead");
        }
        // The conversation's own row still holds its old group id here, so reusing that one is
        // refused as well.
        if (db_.run("SELECT 1 FROM conversations WHERE group_id=$1", Params().bytes(group_id)).next()) {
            return refuse(Refusal::bad_input, "group_id already in use");
        }
        // Clearing both tables first gives every device state 0, so the requests made below are
        // all plain "add".
        db_.run("DELETE FROM group_devices WHERE conversation_id=$1", Params().i64(id));
        db_.run("DELETE FROM requests WHERE conversation_id=$1", Params().i64(id));
        // lease_since may keep its old value: with no device named, grant_lease starts a new run
        // and does not look at it.
        db_.run("UPDATE conversations SET group_id=$1, epoch=0, lease_device=NULL, lease_epoch=0, lease_expires=0"
                " WHERE id=$2",
                Params().bytes(group_id).i64(id));
        db_.run("INSERT INTO group_devices(conversation_id, device_id, user_id, in_step) VALUES($1,$2,$3,true)",
                Params().i64(id).text(*caller.device_id).i64(caller.user_id));
        std::vector<std::int64_t> members;
        for (auto r = db_.run("SELECT user_id FROM members WHERE conversation_id=$1", Params().i64(id)); r.next();) {
            members.push_back(r.i64(0));
        }
        for (auto uid : members) add_requests_for_user(id, uid, *caller.device_id, now);
        // `row` still holds the old group id and epoch, so the conversation is read again for the
        // view.
        TV_TRY(fresh, member_conversation(caller, id));
        Conversation c = view(*fresh, caller, now);
        commit(tx, mine);
        return c;
    });
}

// ---- the commit lease and accepting messages ----

Outcome<Lease> PgStore::take_lease(const Caller& caller, std::int64_t id, std::int64_t epoch, std::int64_t now,
                                   LeaseTerms terms) {
    return guarded(db_, [&]() -> Outcome<Lease> {
        Tx tx(db_);
        TV_TRY(row, member_conversation(caller, id));
        TV_TRY(device, in_step_device(caller, *row));
        // Decided on what was read, then set by one statement that holds
        // only if nobody changed the lease or the epoch meanwhile; if
        // somebody did, decide again on what they left.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Say length_ms is 10000 and max_hold_ms 30000. Taken at 1000, the lease runs to
            // 11000; renewals at 10000 and 19000 move it to 20000 and 29000; one at 28000 gets
            // min(38000, 31000) = 31000. From 31000 on the same device is refused until 41000,
            // when its run counts as over.
            TV_TRY(grant, grant_lease({row->lease_device, row->lease_expires, row->lease_since, row->epoch}, *device,
                                      epoch, now, terms));
            const auto [since, expires] = *grant;
            Params p;
            // $6 to $8 are the lease exactly as read. The device is compared with IS NOT DISTINCT
            // FROM because it may be NULL, and with "=" a conversation without a holder would
            // never match.
            p.text(*device).i64(epoch).i64(expires).i64(since).i64(id).opt_text(row->lease_device).i64(row->lease_expires)
                .i64(row->lease_since);
            auto won = db_.run(
                "UPDATE conversations SET lease_device=$1, lease_epoch=$2, lease_expires=$3, lease_since=$4"
                " WHERE id=$5 AND epoch=$2 AND lease_device IS NOT DISTINCT FROM $6::text AND lease_expires=$7"
                " AND lease_since=$8 RETURNING id",
                p);
            if (won.next()) {
                // The holder gets the pending requests along with the lease, since these are what
                // its commit may carry out.
                Lease lease{id, *device, epoch, expires, pending(id)};
                tx.commit();
                return lease;
            }
            // Also repeats the membership check, so a caller removed in the meantime gets
            // not_found instead of another try.
            TV_TRY(fresh, member_conversation(caller, id));
            *row = *fresh;
        }
        Fault f{Refusal::locked, "the commit lease is changing hands; try again"};
        f.retry_after_ms = 250;
        return std::unexpected(f);
    });
}

// Ends the lease by moving its expiry to now, and only if the caller's device is the one named.
// Expiry 5000 at time 3000 becomes 3000, while an expiry of 2000 already past stays, so a late
// release cannot lengthen a lease. Releasing a lease one does not hold succeeds and changes
// nothing.
Done PgStore::release_lease(const Caller& caller, std::int64_t id, std::int64_t now) {
    return guarded(db_, [&]() -> Done {
        Tx tx(db_);
        TV_TRY(row, member_conversation(caller, id));
        (void)row;
        if (caller.device_id) {
            // The holder stays named, so taking it again at once goes on
            // with the same run.
            db_.run("UPDATE conversations SET lease_expires=least(lease_expires, $3) WHERE id=$1 AND lease_device=$2",
                    Params().i64(id).text(*caller.device_id).i64(now));
        }
        tx.commit();
        return {};
    });
}

// Takes a commit from the lease holder, moves the epoch on by one, applies the requests it fulfils
// and delivers it. Without a commit it only takes devices with a pending removal off the list,
// leaving the epoch alone and delivering nothing. The device checks come after the update of the
// row; a refusal there returns before commit(), so the new epoch is not kept.
Outcome<Accepted> PgStore::accept_commit(const Caller& caller, std::int64_t id, const CommitPost& post,
                                         std::int64_t now, LeaseTerms terms, Effects& effects) {
    return effectful(effects, [&](Effects& mine) -> Outcome<Accepted> {
        Tx tx(db_);
        TV_TRY(row, member_conversation(caller, id));
        TV_TRY(device, in_step_device(caller, *row));
        // The same checks in the same order as on one process; the
        // conditional update below is what decides.
        if (row->lease_device != *device || row->lease_expires <= now) return refuse(Refusal::locked, "no commit lease");
        if (post.commit) {
            if (post.group_id != row->group_id) return refuse(Refusal::bad_input, "commit is for another group");
            if (post.epoch != row->epoch) {
                Fault f{Refusal::epoch_conflict, "the commit is not for the conversation's epoch"};
                f.epoch = row->epoch;
                return std::unexpected(f);
            }
        } else if (!post.added_device_ids.empty() || post.welcome || post.removed_device_ids.empty()) {
            return refuse(Refusal::bad_input, "without a commit only removed_device_ids may be given");
        }
        // One statement decides and takes the row: the lease is this
        // device's and live, and a commit is for the current epoch, which
        // moves on with it.
        auto moved = post.commit
                         ? db_.run("UPDATE conversations SET epoch=epoch+1, lease_epoch=epoch+1,"
                                   " lease_expires=least($1, lease_since+$6)"
                                   " WHERE id=$2 AND lease_device=$3 AND lease_expires>$4 AND epoch=$5 RETURNING epoch",
                                   Params().i64(now + terms.length_ms).i64(id).text(*device).i64(now).i64(post.epoch)
                                       .i64(terms.max_hold_ms))
                         : db_.run("UPDATE conversations SET lease_expires=lease_expires"
                                   " WHERE id=$1 AND lease_device=$2 AND lease_expires>$3 RETURNING epoch",
                                   Params().i64(id).text(*device).i64(now));
        // Nothing matched, so the row changed since it was read. Reading it again tells a lost
        // lease from a moved epoch, and the refusal carries the epoch that is current now.
        if (!moved.next()) {
            TV_TRY(current, member_conversation(caller, id));
            if (current->lease_device != *device || current->lease_expires <= now) {
                return refuse(Refusal::locked, "no commit lease");
            }
            Fault f{Refusal::epoch_conflict, "the commit is not for the conversation's epoch"};
            f.epoch = current->epoch;
            return std::unexpected(f);
        }
        // The update also locked the row until the transaction ends, which is why the variant
        // without a commit sets lease_expires to itself. From here on no message or membership
        // change that locks the row can interfere. A commit for epoch 4 gives epoch_after 5.
        const std::int64_t epoch_after = moved.i64(0);
        // A "readd" stands for both a removal and an addition, so it satisfies either question.
        auto requested = [&](const std::string& d, const char* kind) {
            return db_
                .run("SELECT 1 FROM requests WHERE conversation_id=$1 AND device_id=$2 AND (kind=$3 OR kind='readd')",
                     Params().i64(id).text(d).text(kind))
                .next();
        };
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
            auto u = db_.run(
                "SELECT d.user_id FROM devices d JOIN members m ON m.user_id=d.user_id AND m.conversation_id=$1"
                " WHERE d.id=$2",
                Params().i64(id).text(d));
            if (!u.next()) return refuse(Refusal::bad_input, "device " + d + " is not a member's device");
            const std::int64_t user = u.i64(0);
            // The removals are only checked so far, not applied, so a device being re-added still
            // shows as present. It is let through only if the same post also removes it.
            if (group_state(id, d) != 0 && !removed.contains(d)) {
                return refuse(Refusal::bad_input, "device " + d + " is already in the group");
            }
            if (!requested(d, "add")) return refuse(Refusal::bad_input, "no pending request adds device " + d);
            added.emplace_back(d, user);
        }
        // Both sides must agree: added devices without a welcome could not join, and a welcome
        // without added devices would have no one to go to.
        if (added.empty() != !post.welcome) {
            return refuse(Refusal::bad_input, "a welcome goes with added devices, and only with them");
        }
        // Taken before the group changes, so in-step devices this commit removes still receive it
        // if their user is a member, while newly added ones are not counted in.
        const auto before = recipients(id, *device);
        // Removing fulfils half of a "readd": the row goes and the request becomes "add". If the
        // same post adds the device, the next loop inserts it again and deletes the request; if
        // not, the "add" waits for a later commit. A plain "remove" is done and deleted.
        for (const auto& d : removed) {
            db_.run("DELETE FROM group_devices WHERE conversation_id=$1 AND device_id=$2", Params().i64(id).text(d));
            db_.run("UPDATE requests SET kind='add' WHERE conversation_id=$1 AND device_id=$2 AND kind='readd'",
                    Params().i64(id).text(d));
            db_.run("DELETE FROM requests WHERE conversation_id=$1 AND device_id=$2 AND kind='remove'",
                    Params().i64(id).text(d));
        }
        for (const auto& [d, user] : added) {
            db_.run("INSERT INTO group_devices(conversation_id, device_id, user_id, in_step) VALUES($1,$2,$3,true)",
                    Params().i64(id).text(d).i64(user));
            db_.run("DELETE FROM requests WHERE conversation_id=$1 AND device_id=$2", Params().i64(id).text(d));
        }
        Accepted out{epoch_after, std::nullopt};
        if (post.commit) {
            out.epoch = epoch_after;
            std::vector<std::string> welcomed;
            for (const auto& [d, user] : added) welcomed.push_back(d);
            // Every inbox this commit fills, locked at once in order.
            std::vector<std::string> all = before;
            all.insert(all.end(), welcomed.begin(), welcomed.end());
            // deliver() locks only its own list. With "m" receiving the commit and "b" the
            // welcome, this transaction would lock m and then b, and could deadlock with one that
            // locks b and then m.
            lock_inboxes(std::move(all));
            // The commit is stored under the epoch it was made in, the welcome under the one it
            // leads to: 4 and 5 for a commit that moves the epoch from 4 to 5.
            out.message_id = deliver(id, "commit", epoch_after - 1, &*post.commit, caller.user_id, &*device, before,
                                     now, mine);
            if (post.welcome) {
                deliver(id, "welcome", out.epoch, &*post.welcome, caller.user_id, &*device, welcomed, now, mine);
            }
        }
        commit(tx, mine);
        return out;
    });
}

// Stores an application message and delivers it to the other in-step devices. The shared lock
// keeps the epoch and the lease as checked until this transaction ends, so the message cannot end
// up behind a commit that already moved the epoch.
Outcome<Accepted> PgStore::accept_message(const Caller& caller, std::int64_t id, const Bytes& group_id,
                                          std::int64_t epoch, const Bytes& message, std::int64_t now,
                                          Effects& effects) {
    return effectful(effects, [&](Effects& mine) -> Outcome<Accepted> {
        Tx tx(db_);
        // Shared: messages of one epoch go out side by side; a commit waits
        // for them, and they for it.
        TV_TRY(row, member_conversation(caller, id, kForShare));
        TV_TRY(device, in_step_device(caller, *row));
        if (group_id != row->group_id) return refuse(Refusal::bad_input, "message is for another group");
        if (epoch != row->epoch) {
            Fault f{Refusal::epoch_conflict, "the message is not in the conversation's epoch"};
            f.epoch = row->epoch;
            return std::unexpected(f);
        }
        // The holder itself may go on sending during its lease; only other devices are held back.
        if (row->lease_device && *row->lease_device != *device && row->lease_expires > now) {
            Fault f{Refusal::locked, "a commit is being made; send again shortly"};
            // A holder may finish well before the expiry, so the wait is capped: 8000 ms left
            // gives 250, and 90 ms left gives 90.
            f.retry_after_ms = std::min<std::int64_t>(row->lease_expires - now, 250);
            return std::unexpected(f);
        }
        const std::int64_t message_id =
            deliver(id, "application", epoch, &message, caller.user_id, &*device, recipients(id, *device), now, mine);
        commit(tx, mine);
        return Accepted{epoch, message_id};
    });
}

}  // namespace tv::instance::pg
