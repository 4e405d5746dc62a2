// The PostgreSQL store: accounts, sessions, devices, inboxes, files, logs
// and housekeeping.
#include "instance/storage/pg_store.hpp"

#include <algorithm>

#include "common/hex.hpp"
#include "common/random.hpp"
#include "instance/storage/pg_schema.hpp"
#include "instance/storage/pg_store_impl.hpp"

namespace tv::instance {
namespace pg {
namespace {

// The longest time session_for lets pass before it records a use again. It takes the smaller of
// this and a quarter of the idle time: with 120000 ms allowed idle a use is written after 30000
// ms, and from 240000 ms upwards after 60000 ms.
constexpr std::int64_t kTouchEveryMs = 60 * 1000;
// Counted in raw bytes; the setting is stored as hex and therefore has 64 characters.
constexpr std::size_t kUrlKeySize = 32;

// Reads by position, so the order here must match kDeviceColumns. `current` is not a column; the
// callers set it, because it depends on who asks.
Device read_device(const Rows& r) {
    Device d;
    d.id = r.text(0);
    d.user_id = r.i64(1);
    d.name = r.text(2);
    d.created_at = r.i64(3);
    d.last_seen_at = r.i64(4);
    d.key_packages = r.i64(5);
    d.last_resort = r.i64(6) != 0;
    return d;
}

// A device and its packages that could still be handed out: those whose
// lifetime has not ended by $1, the time of the request.
constexpr const char* kDeviceColumns =
    "SELECT d.id, d.user_id, d.name, d.created_at, d.last_seen_at,"
    " (SELECT count(*) FROM key_packages k WHERE k.device_id=d.id AND NOT k.last_resort AND k.expires_at>=$1),"
    " (SELECT count(*) FROM key_packages k WHERE k.device_id=d.id AND k.last_resort AND k.expires_at>=$1)"
    " FROM devices d ";

// A table name cannot be a statement parameter, so the blob methods put it into the SQL text
// itself. They call this first, so that only these two names get there.
bool valid_blob_table(const std::string& t) { return t == kMediaTable || t == kFilesTable; }

// A setting made once with the data: the stored value, or `made` when there
// was none (several processes starting at once agree on the first).
std::string setting(Db& db, const std::string& key, const std::string& made) {
    // The insert comes before the read. When another process is inserting the same key, ON
    // CONFLICT waits for that transaction to end, so the SELECT afterwards finds the row that won,
    // and `made` is simply discarded by the loser.
    db.run("INSERT INTO instance_meta(key, value) VALUES($1, $2) ON CONFLICT (key) DO NOTHING",
           Params().text(key).text(made));
    auto r = db.run("SELECT value FROM instance_meta WHERE key=$1", Params().text(key));
    if (!r.next()) throw DbError("setting " + key + " missing", "");
    return r.text(0);
}

// `n` counts bytes, so the text is twice as long: 16 gives 32 characters. It throws instead of
// returning a fault because it serves the constructor, whose exceptions open_pg_store turns into a
// refusal.
std::string random_hex_or_throw(std::size_t n) {
    auto bytes = random_bytes(n);
    if (!bytes) throw std::runtime_error(bytes.error().text());
    return hex::encode(*bytes);
}

}  // namespace

// Runs outside guarded, so a failure at any step leaves as an exception and no store exists. The
// schema has to be brought up to date before setting uses instance_meta.
PgStore::PgStore(const std::string& conninfo) : db_(conninfo), conninfo_(conninfo), background_(conninfo) {
    migrate(db_);
    instance_id_ = setting(db_, "instance_id", random_hex_or_throw(16));
    // Every process signs and checks media URLs with this one key.
    auto key = hex::decode(setting(db_, "url_key", random_hex_or_throw(kUrlKeySize)));
    if (!key || key->size() != kUrlKeySize) throw std::runtime_error("the stored url_key is not 32 bytes of hex");
    url_key_ = std::move(*key);
    // Made anew at each start and never stored. It is the first line of each notification this
    // process sends, and PgFeed skips payloads that begin with its own value.
    origin_ = random_hex_or_throw(8);
}

// ---- accounts and sessions ----

Outcome<User> PgStore::create_user(const std::string& username, const std::string& password_hash,
                                   const std::optional<Bytes>& invite_hash, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<User> {
        Tx tx(db_);
        if (invite_hash) {
            // Using up the invite and creating the user share one transaction, so a taken name
            // further down gives the invite back. Of two sign-ups with one code, the second waits
            // on the row lock and then deletes nothing, so affected is 0 and it is refused.
            auto used = db_.run("DELETE FROM invites WHERE code_hash=$1 AND expires_at>$2",
                                Params().bytes(*invite_hash).i64(now));
            if (used.affected() != 1) return refuse(Refusal::bad_input, "invalid or used invite code");
        }
        auto r = db_.run(
            "INSERT INTO users(username, password_hash, created_at) VALUES($1,$2,$3)"
            " ON CONFLICT (lower(username)) DO NOTHING RETURNING id",
            Params().text(username).text(password_hash).i64(now));
        // A name conflict is no error to the server; the INSERT just returns no row. The conflict
        // is on lower(username), so "Ann" is refused when "ann" exists.
        if (!r.next()) return refuse(Refusal::bad_input, "user name taken");
        User u{r.i64(0), username, now};
        tx.commit();
        return u;
    });
}

// Case is ignored in the search, but the user comes back with the name as it was stored. An
// unknown name is an empty optional, not a fault.
Outcome<std::optional<std::pair<User, std::string>>> PgStore::find_user(const std::string& username) {
    return guarded(db_, [&]() -> Outcome<std::optional<std::pair<User, std::string>>> {
        auto r = db_.run("SELECT id, username, created_at, password_hash FROM users WHERE lower(username)=lower($1)",
                         Params().text(username));
        if (!r.next()) return std::nullopt;
        return std::make_pair(User{r.i64(0), r.text(1), r.i64(2)}, r.text(3));
    });
}

Outcome<std::optional<User>> PgStore::user_by_id(std::int64_t user_id) {
    return guarded(db_, [&]() -> Outcome<std::optional<User>> {
        auto r = db_.run("SELECT id, username, created_at FROM users WHERE id=$1", Params().i64(user_id));
        if (!r.next()) return std::nullopt;
        return User{r.i64(0), r.text(1), r.i64(2)};
    });
}

Outcome<std::string> PgStore::password_hash(std::int64_t user_id) {
    return guarded(db_, [&]() -> Outcome<std::string> {
        auto r = db_.run("SELECT password_hash FROM users WHERE id=$1", Params().i64(user_id));
        if (!r.next()) return refuse(Refusal::not_found, "no such user");
        return r.text(0);
    });
}

// An id that matches no user changes nothing and still reports success.
Done PgStore::set_password_hash(std::int64_t user_id, const std::string& hash) {
    return guarded(db_, [&]() -> Done {
        db_.run("UPDATE users SET password_hash=$1 WHERE id=$2", Params().text(hash).i64(user_id));
        return {};
    });
}

// Effects are collected in `mine` and handed to the caller only after the commit, so a failed
// deletion leaves `effects` untouched. An account that no longer exists counts as done.
Done PgStore::delete_user(std::int64_t user_id, std::int64_t now, Effects& effects) {
    Effects mine;
    auto done = guarded(db_, [&]() -> Done {
        // guarded runs the body again after a deadlock or serialization failure; without this
        // reset the ids of the rolled-back attempt would be reported as well.
        mine = Effects{};
        Tx tx(db_);
        // The account's row first: a second deletion or a sign-in of the
        // same account waits here.
        if (!db_.run("SELECT 1 FROM users WHERE id=$1 FOR UPDATE", Params().i64(user_id)).next()) return {};
        std::vector<std::int64_t> convs;
        for (auto r = db_.run("SELECT conversation_id FROM members WHERE user_id=$1 ORDER BY conversation_id",
                              Params().i64(user_id));
             r.next();) {
            convs.push_back(r.i64(0));
        }
        // Each conversation is locked before drop_member works on it. Going through them in
        // ascending id order, as drop_device also does, makes it less likely that two transactions
        // wait for each other in a circle; guarded repeats the one the server breaks off.
        for (auto c : convs) {
            db_.run("SELECT 1 FROM conversations WHERE id=$1 FOR UPDATE", Params().i64(c));
            drop_member(c, user_id, "", now, mine);
        }
        std::vector<std::string> devices;
        for (auto r = db_.run("SELECT id FROM devices WHERE user_id=$1", Params().i64(user_id)); r.next();) {
            devices.push_back(r.text(0));
        }
        for (const auto& d : devices) drop_device(d, now, mine);
        // The ids are collected so that commit can announce these sessions as ended to the other
        // processes.
        for (auto r = db_.run("SELECT id FROM sessions WHERE user_id=$1", Params().i64(user_id)); r.next();) {
            mine.ended_sessions.push_back(r.i64(0));
        }
        // RETURNING gives the ids of exactly the rows deleted. Unlike sessions and devices, media
        // and file ids are not put into the notification by commit; they reach only this method's
        // caller, through `effects`.
        for (auto r = db_.run("DELETE FROM media WHERE user_id=$1 RETURNING id", Params().i64(user_id)); r.next();) {
            mine.media_to_delete.push_back(r.text(0));
        }
        for (auto r = db_.run("DELETE FROM files WHERE user_id=$1 RETURNING id", Params().i64(user_id)); r.next();) {
            mine.files_to_delete.push_back(r.text(0));
        }
        db_.run("DELETE FROM users WHERE id=$1", Params().i64(user_id));
        commit(tx, mine);
        return {};
    });
    if (!done) return done;
    append(effects, mine);
    // The dead rows stay in the tables' files until a vacuum reclaims their
    // space; start one now rather than whenever autovacuum comes by, on a
    // connection of its own so nobody waits for it (best effort: a failure
    // changes nothing already done).
    background_.start(
        "VACUUM users, sessions, devices, inbox, inbox_counters, key_packages, messages, media, files, logs,"
        " invites, members, group_devices, requests");
    return {};
}

// Without a creator, created_by is stored as NULL.
Done PgStore::add_invite(std::optional<std::int64_t> created_by, const Bytes& code_hash, std::int64_t expires_at) {
    return guarded(db_, [&]() -> Done {
        db_.run("INSERT INTO invites(code_hash, created_by, expires_at) VALUES($1,$2,$3)",
                Params().bytes(code_hash).opt_i64(created_by).i64(expires_at));
        return {};
    });
}

// Only looks and does not use up the invite. It may be gone or expired a moment later, so
// create_user decides again with its own DELETE.
Outcome<bool> PgStore::invite_exists(const Bytes& code_hash, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<bool> {
        return db_.run("SELECT 1 FROM invites WHERE code_hash=$1 AND expires_at>$2", Params().bytes(code_hash).i64(now))
            .next();
    });
}

Outcome<std::int64_t> PgStore::usage(Usage what, std::int64_t user_id) {
    return guarded(db_, [&]() -> Outcome<std::int64_t> {
        // Whatever is neither devices nor sessions is answered with the bytes used by files and
        // media together. coalesce turns the NULL sum of a user without rows into 0, and the cast
        // is there because a sum can come back as numeric, a type Rows::i64 throws on.
        const char* sql = what == Usage::devices    ? "SELECT count(*) FROM devices WHERE user_id=$1"
                          : what == Usage::sessions ? "SELECT count(*) FROM sessions WHERE user_id=$1"
                                                    : "SELECT ((SELECT coalesce(sum(byte_size),0) FROM files WHERE user_id=$1)"
                                                      " + (SELECT coalesce(sum(byte_size),0) FROM media WHERE user_id=$1))::bigint";
        auto r = db_.run(sql, Params().i64(user_id));
        return r.next() ? r.i64(0) : 0;
    });
}

// Tests only that the row exists: the idle time is not checked, and the last use is not moved
// forward.
Outcome<bool> PgStore::session_alive(std::int64_t session_id) {
    return guarded(db_, [&]() -> Outcome<bool> {
        return db_.run("SELECT 1 FROM sessions WHERE id=$1", Params().i64(session_id)).next();
    });
}

Outcome<std::vector<SessionInfo>> PgStore::list_sessions(std::int64_t user_id) {
    return guarded(db_, [&]() -> Outcome<std::vector<SessionInfo>> {
        // The LEFT JOIN keeps sessions that have no device; their device id and name come back as
        // empty optionals.
        auto r = db_.run(
            "SELECT s.id, s.created_at, s.last_used_at, d.id, d.name FROM sessions s"
            " LEFT JOIN devices d ON d.session_id=s.id WHERE s.user_id=$1 ORDER BY s.id",
            Params().i64(user_id));
        std::vector<SessionInfo> out;
        while (r.next()) out.push_back(SessionInfo{r.i64(0), r.i64(1), r.i64(2), r.opt_text(3), r.opt_text(4)});
        return out;
    });
}

// Ends the user's sessions except `keep`, or just the one in `only`, and unlike end_session does
// not call drop_device.
Done PgStore::end_sessions_keeping_devices(std::int64_t user_id, std::int64_t keep, std::optional<std::int64_t> only,
                                           Effects& effects) {
    Effects mine;
    auto done = guarded(db_, [&]() -> Done {
        mine = Effects{};
        Tx tx(db_);
        // No parameter types are given when a statement is prepared, so the cast tells the server
        // what $3 is in the IS NULL test. An empty `only` is sent as NULL and lifts the
        // restriction to one session.
        auto r = db_.run(
            "DELETE FROM sessions WHERE user_id=$1 AND id<>$2 AND ($3::bigint IS NULL OR id=$3) RETURNING id",
            Params().i64(user_id).i64(keep).opt_i64(only));
        while (r.next()) mine.ended_sessions.push_back(r.i64(0));
        // Also the answer when `only` equals `keep`, because the DELETE leaves that session out in
        // any case. Without `only`, ending no session is a success.
        if (only && mine.ended_sessions.empty()) return refuse(Refusal::not_found, "no such session");
        commit(tx, mine);
        return {};
    });
    if (done) append(effects, mine);
    return done;
}

Outcome<std::int64_t> PgStore::create_session(std::int64_t user_id, const Bytes& token_hash, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<std::int64_t> {
        // $3 fills both times, so a new session counts as used at the moment it is created and its
        // idle time runs from there.
        auto r = db_.run(
            "INSERT INTO sessions(user_id, token_hash, created_at, last_used_at) VALUES($1,$2,$3,$3) RETURNING id",
            Params().i64(user_id).bytes(token_hash).i64(now));
        r.next();
        return r.i64(0);
    });
}

// Finds the session by the hash of its token and returns who is calling. An unknown token and an
// expired session both give an empty optional, so the caller cannot tell them apart; only storage
// trouble is a fault.
Outcome<std::optional<Caller>> PgStore::session_for(const Bytes& token_hash, std::int64_t now, std::int64_t idle_ms) {
    return guarded(db_, [&]() -> Outcome<std::optional<Caller>> {
        auto r = db_.run(
            "SELECT s.id, s.user_id, s.last_used_at, u.username, d.id FROM sessions s JOIN users u ON u.id=s.user_id"
            " LEFT JOIN devices d ON d.session_id=s.id WHERE s.token_hash=$1",
            Params().bytes(token_hash));
        if (!r.next()) return std::nullopt;
        Caller c;
        c.session_id = r.i64(0);
        c.user_id = r.i64(1);
        const std::int64_t last_used = r.i64(2);
        c.username = r.text(3);
        c.device_id = r.opt_text(4);
        // The boundary belongs to the expired side: last used at 1000 with 500 ms allowed, the
        // session is gone at 1500. sweep uses the same limit, written as last_used_at<=now-idle.
        if (last_used + idle_ms <= now) {
            // Expired: the session goes; its device stays, detached.
            db_.run("DELETE FROM sessions WHERE id=$1", Params().i64(c.session_id));
            return std::nullopt;
        }
        // A short lifetime needs the last use recorded more often.
        if (now - last_used >= std::min(kTouchEveryMs, idle_ms / 4)) {
            // Both times are written in one transaction, so the session and its device do not
            // drift apart. A session without a device simply updates no device row.
            Tx tx(db_);
            db_.run("UPDATE sessions SET last_used_at=$1 WHERE id=$2", Params().i64(now).i64(c.session_id));
            db_.run("UPDATE devices SET last_seen_at=$1 WHERE session_id=$2", Params().i64(now).i64(c.session_id));
            tx.commit();
        }
        return c;
    });
}

// Ends the session together with its device, which drop_device also takes out of its groups.
Done PgStore::end_session(std::int64_t session_id, std::int64_t now, Effects& effects) {
    Effects mine;
    auto done = guarded(db_, [&]() -> Done {
        mine = Effects{};
        Tx tx(db_);
        auto r = db_.run("SELECT id FROM devices WHERE session_id=$1", Params().i64(session_id));
        // The device goes first because it is found through session_id, which has to be read while
        // the session still exists.
        if (r.next()) drop_device(r.text(0), now, mine);
        db_.run("DELETE FROM sessions WHERE id=$1", Params().i64(session_id));
        // Reported even if the DELETE matched no row, so a repeated call still tells live
        // connections that the session is over.
        mine.ended_sessions.push_back(session_id);
        commit(tx, mine);
        return {};
    });
    if (done) append(effects, mine);
    return done;
}

// ---- devices ----

Outcome<std::pair<Device, bool>> PgStore::register_device(const Caller& caller, const std::string& new_id,
                                                          const std::string& name,
                                                          const std::optional<std::string>& reattach,
                                                          std::int64_t now) {
    // Settles on one of three devices: the one the session already has, a detached one named by
    // `reattach`, or a new one. In the first case the name, the new id and `reattach` are ignored.
    // The bool in the result is true only for a new device.
    return guarded(db_, [&]() -> Outcome<std::pair<Device, bool>> {
        Tx tx(db_);
        bool created = false;
        std::string id;
        if (caller.device_id) {
            id = *caller.device_id;
        } else if (reattach) {
            // Only a detached device of this user is taken, and only once.
            auto r = db_.run(
                "UPDATE devices SET session_id=$1, last_seen_at=$2 WHERE id=$3 AND user_id=$4 AND session_id IS NULL"
                " RETURNING id",
                Params().i64(caller.session_id).i64(now).text(*reattach).i64(caller.user_id));
            if (!r.next()) {
                // The UPDATE cannot say why it matched nothing, so this second query picks the
                // message: no row means the device is unknown or another user's, a row means it is
                // attached to a session.
                auto why = db_.run("SELECT session_id FROM devices WHERE id=$1 AND user_id=$2",
                                   Params().text(*reattach).i64(caller.user_id));
                if (!why.next()) return refuse(Refusal::bad_input, "no such device of this user");
                return refuse(Refusal::bad_input, "that device is signed in elsewhere");
            }
            id = *reattach;
        } else {
            db_.run(
                "INSERT INTO devices(id, user_id, session_id, name, created_at, last_seen_at) VALUES($1,$2,$3,$4,$5,$5)",
                Params().text(new_id).i64(caller.user_id).i64(caller.session_id).text(name).i64(now));
            // publish_key_packages locks this row to make publishes of one device take turns;
            // without it the lock would match nothing and two publishes could pass the cap
            // together.
            db_.run("INSERT INTO inbox_counters(device_id) VALUES($1)", Params().text(new_id));
            id = new_id;
            created = true;
        }
        // kDeviceColumns already uses $1 for the time, so `now` comes first and the conditions
        // added here start at $2. The query runs inside the transaction and therefore sees the row
        // just inserted.
        auto r = db_.run(std::string(kDeviceColumns) + "WHERE d.id=$2", Params().i64(now).text(id));
        // Can happen in the first case above, when the caller's device was deleted after the
        // Caller was read.
        if (!r.next()) return refuse(Refusal::internal, "storage: device vanished");
        Device d = read_device(r);
        d.current = true;
        tx.commit();
        return std::make_pair(std::move(d), created);
    });
}

Outcome<std::vector<Device>> PgStore::list_devices(const Caller& caller, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<std::vector<Device>> {
        auto r = db_.run(std::string(kDeviceColumns) + "WHERE d.user_id=$2 ORDER BY d.created_at, d.id",
                         Params().i64(now).i64(caller.user_id));
        std::vector<Device> out;
        while (r.next()) {
            out.push_back(read_device(r));
            // A session without a device marks none of them as current.
            out.back().current = caller.device_id && *caller.device_id == out.back().id;
        }
        return out;
    });
}

Done PgStore::delete_device(const Caller& caller, const std::string& device_id, std::int64_t now, Effects& effects) {
    Effects mine;
    auto done = guarded(db_, [&]() -> Done {
        mine = Effects{};
        Tx tx(db_);
        // The user is part of the condition, so another user's device gets the same answer as one
        // that does not exist. The row stays locked until the transaction ends.
        auto r = db_.run("SELECT session_id FROM devices WHERE id=$1 AND user_id=$2 FOR UPDATE",
                         Params().text(device_id).i64(caller.user_id));
        if (!r.next()) return refuse(Refusal::not_found, "no such device");
        // Read before drop_device deletes the row it comes from.
        const auto session = r.opt_i64(0);
        drop_device(device_id, now, mine);
        if (session) {
            db_.run("DELETE FROM sessions WHERE id=$1", Params().i64(*session));
            mine.ended_sessions.push_back(*session);
        }
        commit(tx, mine);
        return {};
    });
    if (done) append(effects, mine);
    return done;
}

// Opens no transaction and catches nothing: it must run inside the caller's Tx and guarded, so
// that the device, its requests and the changes to its groups are committed or undone together.
void PgStore::drop_device(const std::string& device, std::int64_t now, Effects& effects) {
    std::vector<std::pair<std::int64_t, std::int64_t>> groups;  // conversation, user
    for (auto r = db_.run("SELECT conversation_id, user_id FROM group_devices WHERE device_id=$1"
                          " ORDER BY conversation_id",
                          Params().text(device));
         r.next();) {
        // The memberships are copied out before the device row is deleted, since the loop below
        // needs them to know which groups to tell.
        groups.emplace_back(r.i64(0), r.i64(1));
    }
    // Comes before the loop, so that whatever request_remove records under this device is not
    // deleted again.
    db_.run("DELETE FROM requests WHERE device_id=$1", Params().text(device));
    for (auto [conv, user] : groups) {
        db_.run("SELECT 1 FROM conversations WHERE id=$1 FOR UPDATE", Params().i64(conv));
        request_remove(conv, user, device, now);
        notify_requests(conv, device, now, effects);
    }
    db_.run("DELETE FROM devices WHERE id=$1", Params().text(device));
    // commit turns this into a "d:" line, through which the other processes learn of the removal.
    effects.removed_devices.push_back(device);
}

// ---- inbox ----

Outcome<InboxPage> PgStore::read_inbox(const std::string& device_id, std::int64_t after, std::int64_t limit,
                                       std::int64_t max_bytes) {
    return guarded(db_, [&]() -> Outcome<InboxPage> {
        // Asks for one row more than the limit, only to learn whether more entries follow. With a
        // limit of 2 and three entries waiting, the third row sets `more` and is not returned.
        auto r = db_.run(
            "SELECT i.seq, i.message_id, m.kind, m.conversation_id, m.epoch, m.data, m.sender_user, m.sender_device,"
            " m.created_at, coalesce(octet_length(m.data), 0)::bigint FROM inbox i JOIN messages m ON m.id=i.message_id"
            " WHERE i.device_id=$1 AND i.seq>$2 ORDER BY i.seq LIMIT $3",
            Params().text(device_id).i64(after).i64(limit + 1));
        InboxPage page;
        // An empty page hands back the cursor it was given, so the reader keeps its place.
        page.cursor = after;
        std::int64_t bytes = 0;
        while (r.next()) {
            const std::int64_t size = r.i64(9);
            // Stops at the entry limit or before the entry that would pass max_bytes: with 100
            // allowed and sizes of 60 and 50, only the first fits. The first entry is taken
            // whatever its size, or a reader would be stuck forever before a message larger than
            // the limit.
            if (static_cast<std::int64_t>(page.entries.size()) == limit ||
                (!page.entries.empty() && bytes + size > max_bytes)) {
                page.more = true;
                break;
            }
            bytes += size;
            Entry e;
            e.seq = r.i64(0);
            e.message_id = r.i64(1);
            e.kind = r.text(2);
            e.conversation_id = r.i64(3);
            e.epoch = r.i64(4);
            // An entry without data leaves `message` unset, and its size counted as 0 above.
            if (!r.null(5)) e.message = r.bytes(5);
            e.sender_user_id = r.opt_i64(6);
            e.sender_device_id = r.opt_text(7);
            e.created_at = r.i64(8);
            // Moves only with entries that are returned, so the next read starts at the one that
            // did not fit.
            page.cursor = e.seq;
            page.entries.push_back(std::move(e));
        }
        return page;
    });
}

// `through` is included. Acknowledging the same position twice deletes nothing the second time and
// still succeeds. The message rows stay, as other devices may have them in their inboxes; sweep
// removes them once no inbox refers to them.
Done PgStore::ack_inbox(const std::string& device_id, std::int64_t through) {
    return guarded(db_, [&]() -> Done {
        db_.run("DELETE FROM inbox WHERE device_id=$1 AND seq<=$2", Params().text(device_id).i64(through));
        return {};
    });
}

// ---- media and vault files ----

Done PgStore::add_blob(const std::string& table, const StoredFile& f) {
    if (!valid_blob_table(table)) return refuse(Refusal::internal, "storage: unknown blob table");
    return guarded(db_, [&]() -> Done {
        // Records only the description of the file; the content is not part of this row.
        db_.run("INSERT INTO " + table + "(id, user_id, name, byte_size, mime_type, created_at) VALUES($1,$2,$3,$4,$5,$6)",
                Params().text(f.id).i64(f.user_id).text(f.name).i64(f.byte_size).text(f.mime_type).i64(f.created_at));
        return {};
    });
}

namespace {
// Reads by position; the column lists in blob and list_blobs must keep this order.
StoredFile read_blob(const Rows& r) { return StoredFile{r.text(0), r.i64(1), r.text(2), r.i64(3), r.text(4), r.i64(5)}; }
}  // namespace

Outcome<std::optional<StoredFile>> PgStore::blob(const std::string& table, const std::string& id) {
    if (!valid_blob_table(table)) return refuse(Refusal::internal, "storage: unknown blob table");
    return guarded(db_, [&]() -> Outcome<std::optional<StoredFile>> {
        auto r = db_.run("SELECT id, user_id, name, byte_size, mime_type, created_at FROM " + table + " WHERE id=$1",
                         Params().text(id));
        if (!r.next()) return std::nullopt;
        return read_blob(r);
    });
}

Outcome<std::vector<StoredFile>> PgStore::list_blobs(const std::string& table, std::int64_t user_id) {
    if (!valid_blob_table(table)) return refuse(Refusal::internal, "storage: unknown blob table");
    return guarded(db_, [&]() -> Outcome<std::vector<StoredFile>> {
        // Newest first; the id settles the order of files created in the same millisecond.
        auto r = db_.run("SELECT id, user_id, name, byte_size, mime_type, created_at FROM " + table +
                             " WHERE user_id=$1 ORDER BY created_at DESC, id",
                         Params().i64(user_id));
        std::vector<StoredFile> out;
        while (r.next()) out.push_back(read_blob(r));
        return out;
    });
}

Done PgStore::delete_blob(const std::string& table, std::int64_t user_id, const std::string& id) {
    if (!valid_blob_table(table)) return refuse(Refusal::internal, "storage: unknown blob table");
    return guarded(db_, [&]() -> Done {
        auto r = db_.run("DELETE FROM " + table + " WHERE id=$1 AND user_id=$2", Params().text(id).i64(user_id));
        // A wrong owner and an unknown id both delete no row and get the same answer.
        if (r.affected() != 1) return refuse(Refusal::not_found, "no such file");
        return {};
    });
}

// ---- diagnostics ----

Outcome<std::size_t> PgStore::add_logs(std::int64_t user_id, const std::vector<LogRecord>& records) {
    return guarded(db_, [&]() -> Outcome<std::size_t> {
        // The records are stored together or not at all, so the count returned is the size of the
        // whole batch.
        Tx tx(db_);
        for (const auto& r : records) {
            db_.run("INSERT INTO logs(user_id, app_version, level, message, fields, ts, received_at)"
                    " VALUES($1,$2,$3,$4,$5,$6,$7)",
                    Params().i64(user_id).text(r.app_version).text(r.level).text(r.message).text(r.fields_json).text(r.ts)
                        .i64(r.received_at));
        }
        tx.commit();
        return records.size();
    });
}

Outcome<std::vector<LogRecord>> PgStore::list_logs(std::int64_t user_id, std::int64_t limit) {
    return guarded(db_, [&]() -> Outcome<std::vector<LogRecord>> {
        // Newest first by row id, that is by order of arrival and not by the time the client put
        // into `ts`.
        auto r = db_.run(
            "SELECT app_version, level, message, fields, ts, received_at FROM logs WHERE user_id=$1 ORDER BY id DESC"
            " LIMIT $2",
            Params().i64(user_id).i64(limit));
        std::vector<LogRecord> out;
        while (r.next()) out.push_back(LogRecord{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.i64(5)});
        return out;
    });
}

// ---- housekeeping ----

Done PgStore::sweep(std::int64_t now, std::int64_t retention_ms, std::int64_t session_idle_ms, Effects& effects) {
    // Closes the connections of finished vacuums. Apart from this only the next start does so, and
    // after a single account deletion that could be a long time coming. It comes before the lock
    // because each process has its own list.
    background_.reap();
    Effects mine;
    auto done = guarded(db_, [&]() -> Done {
        mine = Effects{};
        Tx tx(db_);
        // Several processes sweep; one at a time is enough.
        auto turn = db_.run("SELECT pg_try_advisory_xact_lock(7242391)");
        // The try form answers at once instead of waiting. The process that does not get the lock
        // leaves with success and no effects; the lock belongs to the transaction and is released
        // when that ends, by commit or rollback.
        if (!turn.next() || !turn.boolean(0)) return {};
        // One limit for undelivered inbox entries, detached devices and logs; sessions have their
        // own idle time.
        const std::int64_t old = now - retention_ms;
        // Old inbox entries go first, so that messages only they referred to can be deleted by the
        // next statement. That one spares messages stamped at or after `now`, even those no inbox
        // refers to.
        db_.run("DELETE FROM inbox WHERE created_at<$1", Params().i64(old));
        db_.run("DELETE FROM messages m WHERE m.created_at<$1 AND NOT EXISTS"
                " (SELECT 1 FROM inbox i WHERE i.message_id=m.id)",
                Params().i64(now));
        // Sessions go before the search for stale devices, which looks only at devices without a
        // session.
        for (auto r = db_.run("DELETE FROM sessions WHERE last_used_at<=$1 RETURNING id",
                              Params().i64(now - session_idle_ms));
             r.next();) {
            mine.ended_sessions.push_back(r.i64(0));
        }
        std::vector<std::string> stale;
        for (auto r = db_.run("SELECT id FROM devices WHERE session_id IS NULL AND last_seen_at<$1", Params().i64(old));
             r.next();) {
            stale.push_back(r.text(0));
        }
        // Uses drop_device instead of a plain DELETE, so that a stale device's groups are dealt
        // with and its removal is announced, just as when a user deletes it.
        for (const auto& d : stale) drop_device(d, now, mine);
        // Matches the test in create_user, which accepts an invite only while expires_at is later
        // than `now`; what is deleted here could no longer be used.
        db_.run("DELETE FROM invites WHERE expires_at<=$1", Params().i64(now));
        db_.run("DELETE FROM logs WHERE received_at<$1", Params().i64(old));
        commit(tx, mine);
        return {};
    });
    if (done) append(effects, mine);
    return done;
}

}  // namespace pg

// Failures to connect, to migrate or to read the settings all arrive here as exceptions from the
// constructor and become one refusal, so callers get an Outcome as from the store's other calls.
Outcome<std::unique_ptr<Store>> open_pg_store(const std::string& conninfo) {
    try {
        return std::unique_ptr<Store>(std::make_unique<pg::PgStore>(conninfo));
    } catch (const std::exception& e) {
        return refuse(Refusal::internal, std::string("open database: ") + e.what());
    }
}

}  // namespace tv::instance
