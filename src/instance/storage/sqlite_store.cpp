/*
 * Implements the account, session, device, inbox, blob, log and sweep parts of a SQLite-backed
 * store, along with its schema and connection setup. Opening a store configures the connection,
 * applies missing migrations, fills in older data and reads the instance id, in that order.
 * Operations run inside guarded(), which turns exceptions into faults, and mostly share prepared
 * statements through Db::q. Changes that must hold together use an immediate transaction that
 * rolls back unless it reaches commit. Deletions lean on foreign-key cascades, and what the caller
 * has to act on afterwards is collected in Effects.
 */
#include "instance/storage/sqlite_store.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "instance/storage/sqlite_store_impl.hpp"

namespace tv::instance {
namespace sqlite {
namespace {

// Can run over a database that already has these tables: IF NOT EXISTS and INSERT OR IGNORE leave
// present tables and the instance id alone, so a column added to a CREATE statement here does not
// reach an existing table. messages, media and files reference no other table, so no cascade
// clears them; sweep() and delete_user() delete their rows explicitly.
constexpr const char* kSchema = R"sql(
-- Made once with the database: instance_id tells clients whether they
-- still talk to the same data.
CREATE TABLE IF NOT EXISTS instance_meta(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL);
INSERT OR IGNORE INTO instance_meta(key, value) VALUES('instance_id', lower(hex(randomblob(16))));
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS invites(
  code_hash BLOB PRIMARY KEY,
  created_by INTEGER REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  token_hash BLOB NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS devices(
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  session_id INTEGER UNIQUE REFERENCES sessions(id) ON DELETE SET NULL,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS devices_user ON devices(user_id);
-- signature_key and expires_at (the leaf's lifetime end) are read from
-- data when it is published; databases of earlier builds get them filled in
-- when opened (sqlite_key_packages.cpp).
CREATE TABLE IF NOT EXISTS key_packages(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  last_resort INTEGER NOT NULL,
  data BLOB NOT NULL,
  signature_key BLOB,
  expires_at INTEGER);
CREATE INDEX IF NOT EXISTS key_packages_device ON key_packages(device_id, last_resort, id);
CREATE TABLE IF NOT EXISTS conversations(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  group_id BLOB NOT NULL UNIQUE,
  title TEXT NOT NULL,
  epoch INTEGER NOT NULL,
  created_by INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  lease_device TEXT,
  lease_epoch INTEGER NOT NULL DEFAULT 0,
  lease_expires INTEGER NOT NULL DEFAULT 0,
  lease_since INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS members(
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  PRIMARY KEY(conversation_id, user_id));
CREATE INDEX IF NOT EXISTS members_user ON members(user_id);
-- Devices with a leaf in the group. No reference to devices: a removed
-- device keeps its row until a commit removes its leaf.
CREATE TABLE IF NOT EXISTS group_devices(
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  user_id INTEGER NOT NULL,
  in_step INTEGER NOT NULL,
  PRIMARY KEY(conversation_id, device_id));
CREATE INDEX IF NOT EXISTS group_devices_device ON group_devices(device_id);
CREATE TABLE IF NOT EXISTS requests(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  user_id INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE(conversation_id, device_id));
CREATE INDEX IF NOT EXISTS requests_device ON requests(device_id);
CREATE TABLE IF NOT EXISTS messages(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  epoch INTEGER NOT NULL,
  data BLOB,
  sender_user INTEGER,
  sender_device TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS inbox(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  message_id INTEGER NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS inbox_device ON inbox(device_id, seq);
CREATE INDEX IF NOT EXISTS inbox_message ON inbox(message_id);
CREATE INDEX IF NOT EXISTS inbox_created ON inbox(created_at);
CREATE TABLE IF NOT EXISTS media(
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  byte_size INTEGER NOT NULL,
  mime_type TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS media_user ON media(user_id);
CREATE TABLE IF NOT EXISTS files(
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  byte_size INTEGER NOT NULL,
  mime_type TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS files_user ON files(user_id, created_at);
CREATE TABLE IF NOT EXISTS logs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  app_version TEXT NOT NULL,
  level TEXT NOT NULL,
  message TEXT NOT NULL,
  fields TEXT NOT NULL,
  ts TEXT NOT NULL,
  received_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS logs_user ON logs(user_id, id);
)sql";

// Upper bound on how long session_for() lets a recorded last use go stale, so that a busy session
// does not cause a disk write on every request.
constexpr std::int64_t kTouchEveryMs = 60 * 1000;

using Tx = SQLite::Transaction;
// Takes the write lock at BEGIN, so what a transaction reads first still holds when it writes.
constexpr auto kImmediate = SQLite::TransactionBehavior::IMMEDIATE;

// Reads by position, so the order must match kDeviceColumns. The current flag depends on who asks
// and is left to the callers.
Device read_device(SQLite::Statement& s) {
    Device d;
    d.id = s.getColumn(0).getString();
    d.user_id = s.getColumn(1).getInt64();
    d.name = s.getColumn(2).getString();
    d.created_at = s.getColumn(3).getInt64();
    d.last_seen_at = s.getColumn(4).getInt64();
    d.key_packages = s.getColumn(5).getInt64();
    d.last_resort = s.getColumn(6).getInt64() != 0;
    return d;
}

// A device and its packages that could still be handed out: those whose
// lifetime has not ended by ?1, the time of the request.
constexpr const char* kDeviceColumns =
    "SELECT d.id, d.user_id, d.name, d.created_at, d.last_seen_at,"
    " (SELECT COUNT(*) FROM key_packages k WHERE k.device_id=d.id AND k.last_resort=0 AND k.expires_at>=?1),"
    " (SELECT COUNT(*) FROM key_packages k WHERE k.device_id=d.id AND k.last_resort=1 AND k.expires_at>=?1)"
    " FROM devices d ";

// Table names cannot be bound as parameters and are joined into the SQL text, so the blob methods
// let only these two names through.
bool valid_blob_table(const std::string& t) { return t == kMediaTable || t == kFilesTable; }

}  // namespace

// The journal mode and foreign-key settings cannot be changed inside a transaction, so they come
// before migrate() opens one.
Db::Db(const std::string& file) : db_(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {
    db_.exec("PRAGMA journal_mode=WAL");
    // Every acknowledged change is on disk before the reply goes out.
    db_.exec("PRAGMA synchronous=FULL");
    // SQLite keeps this setting per connection, so it is needed at every open; without it the ON
    // DELETE CASCADE and SET NULL rules that the deletions rely on would not run.
    db_.exec("PRAGMA foreign_keys=ON");
    // Waits up to five seconds for a lock held by another connection before giving up with an
    // error.
    db_.exec("PRAGMA busy_timeout=5000");
    // Deleted rows are overwritten, not left readable in free pages.
    db_.exec("PRAGMA secure_delete=ON");
    migrate();
}

// Numbered migrations, the same numbers as the PostgreSQL store's. The
// first is written so that databases of builds from before the numbering
// take it too.
void Db::migrate() {
    // Entries must stay in ascending order. Only the highest recorded version is compared, so a
    // later change needs a new, higher number; editing an entry that has been applied has no
    // effect on databases that already recorded it.
    static constexpr std::pair<int, const char*> kMigrations[] = {{1, kSchema}};
    // One transaction covers the version check, the schema changes and their record. A second
    // process opening the same file waits here and then reads the updated version, and a failure
    // leaves no half-applied migration.
    SQLite::Transaction tx(db_, SQLite::TransactionBehavior::IMMEDIATE);
    db_.exec("CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY, applied_at INTEGER NOT NULL)");
    const auto current = db_.execAndGet("SELECT coalesce(max(version), 0) FROM schema_migrations").getInt64();
    for (const auto& [version, sql] : kMigrations) {
        if (version <= current) continue;
        db_.exec(sql);
        // strftime gives whole seconds; times 1000 they become milliseconds, so 1700000000 is
        // stored as 1700000000000.
        SQLite::Statement done(db_, "INSERT INTO schema_migrations(version, applied_at)"
                                    " VALUES(?, CAST(strftime('%s','now') AS INTEGER) * 1000)");
        done.bind(1, version);
        done.exec();
    }
    tx.commit();
}

// The cache is keyed by the pointer, not by the text, so sql must stay valid and unchanged as long
// as this object lives: a literal or a static string, never a temporary. The reference is shared
// as well. Asking for the same pointer again resets the statement, so a loop stepping through it
// must not reach another q() call with that pointer.
SQLite::Statement& Db::q(const char* sql) {
    auto& slot = cache_[sql];
    if (!slot) slot = std::make_unique<SQLite::Statement>(db_, sql);
    slot->reset();
    slot->clearBindings();
    return *slot;
}

// db_ has run the migrations before this body starts, so the upgrades find their tables.
// Exceptions leave the constructor, and open_sqlite_store() turns them into a fault.
SqliteStore::SqliteStore(const std::string& file) : db_(file) {
    upgrade_key_packages();
    upgrade_conversations();
    SQLite::Statement s(db_.raw(), "SELECT value FROM instance_meta WHERE key='instance_id'");
    if (!s.executeStep()) throw std::runtime_error("instance id missing");
    instance_id_ = s.getColumn(0).getString();
}

// ---- accounts and sessions ----

Outcome<User> SqliteStore::create_user(const std::string& username, const std::string& password_hash,
                                       const std::optional<Bytes>& invite_hash, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<User> {
        Tx tx(db_.raw(), kImmediate);
        // Deleting the invite is also the check: exactly one removed row means it existed and had
        // not expired. Because this shares the transaction with the insert, a name that turns out
        // to be taken rolls back and the invite can be used again.
        if (invite_hash) {
            auto& s = db_.q("DELETE FROM invites WHERE code_hash=? AND expires_at>?");
            bind_bytes(s, 1, *invite_hash);
            s.bind(2, now);
            if (s.exec() != 1) return refuse(Refusal::bad_input, "invalid or used invite code");
        }
        // The username column compares with NOCASE, so "Ann" is refused when "ann" exists.
        // Checking first gives a bad_input refusal, where the UNIQUE constraint alone would end in
        // an internal fault.
        auto& taken = db_.q("SELECT 1 FROM users WHERE username=?");
        taken.bind(1, username);
        if (taken.executeStep()) return refuse(Refusal::bad_input, "user name taken");
        auto& s = db_.q("INSERT INTO users(username, password_hash, created_at) VALUES(?,?,?)");
        s.bind(1, username);
        s.bind(2, password_hash);
        s.bind(3, now);
        s.exec();
        User u{db_.raw().getLastInsertRowid(), username, now};
        tx.commit();
        return u;
    });
}

// Matches without regard to ASCII case and returns the name as it was stored, paired with the
// password hash. An unknown name is an empty optional, not a refusal.
Outcome<std::optional<std::pair<User, std::string>>> SqliteStore::find_user(const std::string& username) {
    return guarded(db_, [&]() -> Outcome<std::optional<std::pair<User, std::string>>> {
        auto& s = db_.q("SELECT id, username, created_at, password_hash FROM users WHERE username=?");
        s.bind(1, username);
        if (!s.executeStep()) return std::nullopt;
        return std::make_pair(User{s.getColumn(0).getInt64(), s.getColumn(1).getString(), s.getColumn(2).getInt64()},
                              s.getColumn(3).getString());
    });
}

Outcome<std::optional<User>> SqliteStore::user_by_id(std::int64_t user_id) {
    return guarded(db_, [&]() -> Outcome<std::optional<User>> {
        auto& s = db_.q("SELECT id, username, created_at FROM users WHERE id=?");
        s.bind(1, user_id);
        if (!s.executeStep()) return std::nullopt;
        return User{s.getColumn(0).getInt64(), s.getColumn(1).getString(), s.getColumn(2).getInt64()};
    });
}

// Unlike the two lookups above, a missing user is a refusal here, so a successful result always
// carries a stored hash.
Outcome<std::string> SqliteStore::password_hash(std::int64_t user_id) {
    return guarded(db_, [&]() -> Outcome<std::string> {
        auto& s = db_.q("SELECT password_hash FROM users WHERE id=?");
        s.bind(1, user_id);
        if (!s.executeStep()) return refuse(Refusal::not_found, "no such user");
        return s.getColumn(0).getString();
    });
}

// Touches only the hash and leaves sessions as they are. An id that matches no user updates
// nothing and still returns success.
Done SqliteStore::set_password_hash(std::int64_t user_id, const std::string& hash) {
    return guarded(db_, [&]() -> Done {
        auto& s = db_.q("UPDATE users SET password_hash=? WHERE id=?");
        s.bind(1, hash);
        s.bind(2, user_id);
        s.exec();
        return {};
    });
}

// Works from the outside in: conversations, devices, a list of sessions, blobs and then the user
// row, all in one transaction. Ids are copied into vectors before the helpers run, so no read is
// in progress on tables being changed. Effects is filled along the way and is not undone by a
// rollback, so its lists describe real deletions only when this succeeds.
Done SqliteStore::delete_user(std::int64_t user_id, std::int64_t now, Effects& effects) {
    return guarded(db_, [&]() -> Done {
        Tx tx(db_.raw(), kImmediate);
        std::vector<std::int64_t> convs;
        {
            auto& s = db_.q("SELECT conversation_id FROM members WHERE user_id=?");
            s.bind(1, user_id);
            while (s.executeStep()) convs.push_back(s.getColumn(0).getInt64());
        }
        for (auto c : convs) drop_member(c, user_id, "", now, effects);
        std::vector<std::string> devices;
        {
            auto& s = db_.q("SELECT id FROM devices WHERE user_id=?");
            s.bind(1, user_id);
            while (s.executeStep()) devices.push_back(s.getColumn(0).getString());
        }
        for (const auto& d : devices) drop_device(d, now, effects);
        {
            // Has to come before the user row is deleted, since the cascade removes the sessions
            // and their ids could no longer be read.
            auto& s = db_.q("SELECT id FROM sessions WHERE user_id=?");
            s.bind(1, user_id);
            while (s.executeStep()) effects.ended_sessions.push_back(s.getColumn(0).getInt64());
        }
        // These tables have no foreign key to users, so their rows are deleted by hand. The ids
        // are saved first because the caller needs them to remove the stored content.
        for (const char* table : {kMediaTable, kFilesTable}) {
            const std::string sel = std::string("SELECT id FROM ") + table + " WHERE user_id=?";
            SQLite::Statement s(db_.raw(), sel);
            s.bind(1, user_id);
            auto& out = table == kMediaTable ? effects.media_to_delete : effects.files_to_delete;
            while (s.executeStep()) out.push_back(s.getColumn(0).getString());
            SQLite::Statement del(db_.raw(), std::string("DELETE FROM ") + table + " WHERE user_id=?");
            del.bind(1, user_id);
            del.exec();
        }
        // The cascade takes the user's remaining sessions, memberships, logs and the invites the
        // user created.
        auto& s = db_.q("DELETE FROM users WHERE id=?");
        s.bind(1, user_id);
        s.exec();
        tx.commit();
        // The old pages of the account also live in the write-ahead log until
        // a checkpoint copies it back; empty the log now (best effort: a
        // reader can hold it, and the next deletion or start tries again).
        try {
            // Runs after the commit because a checkpoint cannot run inside a write transaction.
            // The deletion already stands, so a failure here does not change the result.
            db_.raw().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        } catch (const std::exception&) {
        }
        return {};
    });
}

// A missing created_by is stored as NULL, which the foreign key accepts, and such an invite is not
// removed with any user. A code hash that is already present violates the primary key and comes
// back as an internal fault.
Done SqliteStore::add_invite(std::optional<std::int64_t> created_by, const Bytes& code_hash, std::int64_t expires_at) {
    return guarded(db_, [&]() -> Done {
        auto& s = db_.q("INSERT INTO invites(code_hash, created_by, expires_at) VALUES(?,?,?)");
        bind_bytes(s, 1, code_hash);
        if (created_by) s.bind(2, *created_by); else s.bind(2);
        s.bind(3, expires_at);
        s.exec();
        return {};
    });
}

// Only looks and does not use up the invite; create_user() applies the same expiry test again when
// it consumes it, so a true here is no reservation.
Outcome<bool> SqliteStore::invite_exists(const Bytes& code_hash, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<bool> {
        auto& s = db_.q("SELECT 1 FROM invites WHERE code_hash=? AND expires_at>?");
        bind_bytes(s, 1, code_hash);
        s.bind(2, now);
        const bool found = s.executeStep();
        s.reset();
        return found;
    });
}

// Returns a row count for devices and sessions, and for the remaining case the byte sizes of files
// and media added up. The sums fall back to 0, because NULL plus a number would be NULL: 500 bytes
// of files and no media gives 500.
Outcome<std::int64_t> SqliteStore::usage(Usage what, std::int64_t user_id) {
    return guarded(db_, [&]() -> Outcome<std::int64_t> {
        const char* sql = what == Usage::devices    ? "SELECT count(*) FROM devices WHERE user_id=?1"
                          : what == Usage::sessions ? "SELECT count(*) FROM sessions WHERE user_id=?1"
                                                    : "SELECT (SELECT coalesce(sum(byte_size),0) FROM files WHERE user_id=?1)"
                                                      " + (SELECT coalesce(sum(byte_size),0) FROM media WHERE user_id=?1)";
        auto& s = db_.q(sql);
        s.bind(1, user_id);
        const std::int64_t n = s.executeStep() ? s.getColumn(0).getInt64() : 0;
        s.reset();
        return n;
    });
}

// Checks only that the row exists. A session past its idle time still counts as alive until
// session_for() or sweep() deletes it.
Outcome<bool> SqliteStore::session_alive(std::int64_t session_id) {
    return guarded(db_, [&]() -> Outcome<bool> {
        auto& s = db_.q("SELECT 1 FROM sessions WHERE id=?");
        s.bind(1, session_id);
        const bool found = s.executeStep();
        s.reset();
        return found;
    });
}

// session_id is unique in devices, so the join yields one row per session; a session without a
// device comes back with both device fields unset.
Outcome<std::vector<SessionInfo>> SqliteStore::list_sessions(std::int64_t user_id) {
    return guarded(db_, [&]() -> Outcome<std::vector<SessionInfo>> {
        auto& s = db_.q(
            "SELECT s.id, s.created_at, s.last_used_at, d.id, d.name FROM sessions s"
            " LEFT JOIN devices d ON d.session_id=s.id WHERE s.user_id=? ORDER BY s.id");
        s.bind(1, user_id);
        std::vector<SessionInfo> out;
        while (s.executeStep()) {
            SessionInfo i{s.getColumn(0).getInt64(), s.getColumn(1).getInt64(), s.getColumn(2).getInt64(), {}, {}};
            if (!s.getColumn(3).isNull()) i.device_id = s.getColumn(3).getString();
            if (!s.getColumn(4).isNull()) i.device_name = s.getColumn(4).getString();
            out.push_back(std::move(i));
        }
        s.reset();
        return out;
    });
}

// Deletes the user's sessions except keep, or just the one given in only. The devices stay: the
// foreign key sets their session_id to NULL, and register_device() can attach them to a new
// session. end_session() differs in that it drops the device too.
Done SqliteStore::end_sessions_keeping_devices(std::int64_t user_id, std::int64_t keep, std::optional<std::int64_t> only,
                                               Effects& effects) {
    return guarded(db_, [&]() -> Done {
        Tx tx(db_.raw(), kImmediate);
        // One statement serves both cases: with only unset, parameter 3 is NULL and the last
        // condition holds for each row; with it set, just that id can match. Filtering by user_id
        // keeps a caller from ending another user's session.
        auto& s = db_.q("SELECT id FROM sessions WHERE user_id=? AND id<>? AND (? IS NULL OR id=?)");
        s.bind(1, user_id);
        s.bind(2, keep);
        if (only) {
            s.bind(3, *only);
            s.bind(4, *only);
        } else {
            s.bind(3);
            s.bind(4);
        }
        std::vector<std::int64_t> ended;
        while (s.executeStep()) ended.push_back(s.getColumn(0).getInt64());
        s.reset();
        // Also reached when only equals keep, since the query leaves keep out. Without only,
        // finding nothing to end is a success.
        if (only && ended.empty()) return refuse(Refusal::not_found, "no such session");
        for (const auto id : ended) {
            auto& d = db_.q("DELETE FROM sessions WHERE id=?");
            d.bind(1, id);
            d.exec();
            effects.ended_sessions.push_back(id);
        }
        tx.commit();
        return {};
    });
}

// The new session has no device yet; register_device() links one. last_used_at starts at now, so
// the idle time runs from sign-in.
Outcome<std::int64_t> SqliteStore::create_session(std::int64_t user_id, const Bytes& token_hash, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<std::int64_t> {
        auto& s = db_.q("INSERT INTO sessions(user_id, token_hash, created_at, last_used_at) VALUES(?,?,?,?)");
        s.bind(1, user_id);
        bind_bytes(s, 2, token_hash);
        s.bind(3, now);
        s.bind(4, now);
        s.exec();
        return db_.raw().getLastInsertRowid();
    });
}

// Looks the session up by its token hash and builds the Caller that other methods take. An unknown
// token and an expired session both give an empty optional, so the caller cannot tell them apart.
// Besides reading, it may delete the session or record its use.
Outcome<std::optional<Caller>> SqliteStore::session_for(const Bytes& token_hash, std::int64_t now,
                                                        std::int64_t idle_ms) {
    return guarded(db_, [&]() -> Outcome<std::optional<Caller>> {
        auto& s = db_.q(
            "SELECT s.id, s.user_id, s.last_used_at, u.username, d.id FROM sessions s JOIN users u ON u.id=s.user_id"
            " LEFT JOIN devices d ON d.session_id=s.id WHERE s.token_hash=?");
        bind_bytes(s, 1, token_hash);
        if (!s.executeStep()) return std::nullopt;
        Caller c;
        c.session_id = s.getColumn(0).getInt64();
        c.user_id = s.getColumn(1).getInt64();
        const std::int64_t last_used = s.getColumn(2).getInt64();
        c.username = s.getColumn(3).getString();
        if (!s.getColumn(4).isNull()) c.device_id = s.getColumn(4).getString();
        // The limit itself counts as expired, matching the comparison in sweep(). With last_used
        // 1000 and idle_ms 500, a request at 1499 is accepted and one at 1500 is not.
        if (last_used + idle_ms <= now) {
            // Expired: the session goes; its device stays, detached, so a new
            // sign-in can take it back.
            auto& del = db_.q("DELETE FROM sessions WHERE id=?");
            del.bind(1, c.session_id);
            del.exec();
            return std::nullopt;
        }
        // A short lifetime needs the last use recorded more often.
        if (now - last_used >= std::min(kTouchEveryMs, idle_ms / 4)) {
            // An idle_ms of 3600000 has a quarter of 900000, so the 60000 cap applies; with 120000
            // the quarter, 30000, is smaller and wins. Session and device are updated together,
            // because sweep() judges a detached device by its last_seen_at.
            Tx tx(db_.raw(), kImmediate);
            auto& u = db_.q("UPDATE sessions SET last_used_at=? WHERE id=?");
            u.bind(1, now);
            u.bind(2, c.session_id);
            u.exec();
            auto& d = db_.q("UPDATE devices SET last_seen_at=? WHERE session_id=?");
            d.bind(1, now);
            d.bind(2, c.session_id);
            d.exec();
            tx.commit();
        }
        return c;
    });
}

// Ends a session together with its device, in contrast to expiry, which only detaches it. The
// device has to be looked up while the session still exists, since deleting the session clears the
// link.
Done SqliteStore::end_session(std::int64_t session_id, std::int64_t now, Effects& effects) {
    return guarded(db_, [&]() -> Done {
        Tx tx(db_.raw(), kImmediate);
        std::optional<std::string> device;
        {
            auto& s = db_.q("SELECT id FROM devices WHERE session_id=?");
            s.bind(1, session_id);
            if (s.executeStep()) device = s.getColumn(0).getString();
        }
        if (device) drop_device(*device, now, effects);
        auto& s = db_.q("DELETE FROM sessions WHERE id=?");
        s.bind(1, session_id);
        s.exec();
        effects.ended_sessions.push_back(session_id);
        tx.commit();
        return {};
    });
}

// ---- devices ----

Outcome<std::pair<Device, bool>> SqliteStore::register_device(const Caller& caller, const std::string& new_id,
                                                              const std::string& name,
                                                              const std::optional<std::string>& reattach,
                                                              std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<std::pair<Device, bool>> {
        Tx tx(db_.raw(), kImmediate);
        bool created = false;
        std::string id;
        // A session that already has a device gets that one back: name and reattach are ignored
        // and the second result is false. Repeating the call therefore creates no second device.
        if (caller.device_id) {
            id = *caller.device_id;
        } else if (reattach) {
            auto& s = db_.q("SELECT user_id, session_id FROM devices WHERE id=?");
            s.bind(1, *reattach);
            // A device of another user gets the same answer as one that does not exist, so the
            // reply does not reveal which ids are in use.
            if (!s.executeStep() || s.getColumn(0).getInt64() != caller.user_id) {
                return refuse(Refusal::bad_input, "no such device of this user");
            }
            // Only a detached device can be taken over; otherwise this update would cut off the
            // session that holds it.
            if (!s.getColumn(1).isNull()) return refuse(Refusal::bad_input, "that device is signed in elsewhere");
            auto& u = db_.q("UPDATE devices SET session_id=?, last_seen_at=? WHERE id=?");
            u.bind(1, caller.session_id);
            u.bind(2, now);
            u.bind(3, *reattach);
            u.exec();
            id = *reattach;
        } else {
            auto& s = db_.q(
                "INSERT INTO devices(id, user_id, session_id, name, created_at, last_seen_at) VALUES(?,?,?,?,?,?)");
            s.bind(1, new_id);
            s.bind(2, caller.user_id);
            s.bind(3, caller.session_id);
            s.bind(4, name);
            s.bind(5, now);
            s.bind(6, now);
            s.exec();
            id = new_id;
            created = true;
        }
        // Static because q() keeps the pointer as its key: a local string would leave a dangling
        // key and a new cache entry on each call. Reading the row back through the shared column
        // list gives all three cases the same result, including current package counts.
        static const std::string sql = std::string(kDeviceColumns) + "WHERE d.id=?2";
        auto& s = db_.q(sql.c_str());
        s.bind(1, now);
        s.bind(2, id);
        if (!s.executeStep()) return refuse(Refusal::internal, "storage: device vanished");
        Device d = read_device(s);
        d.current = true;
        tx.commit();
        return std::make_pair(std::move(d), created);
    });
}

// Oldest device first, with the id breaking ties so the order is stable. The package counts leave
// out those that ended before now.
Outcome<std::vector<Device>> SqliteStore::list_devices(const Caller& caller, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<std::vector<Device>> {
        static const std::string sql = std::string(kDeviceColumns) + "WHERE d.user_id=?2 ORDER BY d.created_at, d.id";
        auto& s = db_.q(sql.c_str());
        s.bind(1, now);
        s.bind(2, caller.user_id);
        std::vector<Device> out;
        while (s.executeStep()) {
            out.push_back(read_device(s));
            out.back().current = caller.device_id && *caller.device_id == out.back().id;
        }
        return out;
    });
}

// Only the owner's devices match, so a foreign id is reported as not found. This may be the
// caller's own device, in which case the caller's session ends as well.
Done SqliteStore::delete_device(const Caller& caller, const std::string& device_id, std::int64_t now,
                                Effects& effects) {
    return guarded(db_, [&]() -> Done {
        Tx tx(db_.raw(), kImmediate);
        auto& s = db_.q("SELECT session_id FROM devices WHERE id=? AND user_id=?");
        s.bind(1, device_id);
        s.bind(2, caller.user_id);
        if (!s.executeStep()) return refuse(Refusal::not_found, "no such device");
        // Read before drop_device() removes the row that holds it. A device already detached has
        // no session to end.
        std::optional<std::int64_t> session;
        if (!s.getColumn(0).isNull()) session = s.getColumn(0).getInt64();
        drop_device(device_id, now, effects);
        if (session) {
            auto& del = db_.q("DELETE FROM sessions WHERE id=?");
            del.bind(1, *session);
            del.exec();
            effects.ended_sessions.push_back(*session);
        }
        tx.commit();
        return {};
    });
}

// Shared by account deletion, sign-out, device deletion and sweep(), and runs in the transaction
// they have opened. Deleting the row cascades to its key packages and inbox but not to
// group_devices, whose rows remain until the leaf is removed from the group. The session is left
// to the caller.
void SqliteStore::drop_device(const std::string& device, std::int64_t now, Effects& effects) {
    std::vector<std::pair<std::int64_t, std::int64_t>> groups;  // conversation, user
    {
        auto& s = db_.q("SELECT conversation_id, user_id FROM group_devices WHERE device_id=?");
        s.bind(1, device);
        while (s.executeStep()) groups.emplace_back(s.getColumn(0).getInt64(), s.getColumn(1).getInt64());
    }
    {
        // requests allows one row per conversation and device, so whatever is pending goes before
        // a removal is asked for below.
        auto& s = db_.q("DELETE FROM requests WHERE device_id=?");
        s.bind(1, device);
        s.exec();
    }
    for (auto [conv, user] : groups) {
        // Done for each group the device has a leaf in, using the list read above. The request
        // comes before the notification, so the latter can find it in the table.
        request_remove(conv, user, device, now);
        notify_requests(conv, device, now, effects);
    }
    auto& s = db_.q("DELETE FROM devices WHERE id=?");
    s.bind(1, device);
    s.exec();
    effects.removed_devices.push_back(device);
}

// ---- inbox ----

Outcome<InboxPage> SqliteStore::read_inbox(const std::string& device_id, std::int64_t after, std::int64_t limit,
                                           std::int64_t max_bytes) {
    return guarded(db_, [&]() -> Outcome<InboxPage> {
        auto& s = db_.q(
            "SELECT i.seq, i.message_id, m.kind, m.conversation_id, m.epoch, m.data, m.sender_user, m.sender_device,"
            " m.created_at, length(m.data) FROM inbox i JOIN messages m ON m.id=i.message_id"
            " WHERE i.device_id=? AND i.seq>? ORDER BY i.seq LIMIT ?");
        s.bind(1, device_id);
        s.bind(2, after);
        // One row more than the page may hold tells whether anything follows, without a second
        // query. With limit 50 and 51 entries waiting, the last row only sets more.
        s.bind(3, limit + 1);
        InboxPage page;
        page.cursor = after;
        std::int64_t bytes = 0;
        while (s.executeStep()) {
            // A page always holds the first entry, however large.
            const std::int64_t size = s.getColumn(9).getInt64();
            // Checked before the entry is added. With max_bytes 1000 and sizes 400 and 700, the
            // first fits, then 400 + 700 = 1100 ends the page; an entry of 5000 in first place is
            // still delivered. A message without data has a NULL length, which reads as 0.
            if (static_cast<std::int64_t>(page.entries.size()) == limit ||
                (!page.entries.empty() && bytes + size > max_bytes)) {
                page.more = true;
                break;
            }
            bytes += size;
            Entry e;
            e.seq = s.getColumn(0).getInt64();
            e.message_id = s.getColumn(1).getInt64();
            e.kind = s.getColumn(2).getString();
            e.conversation_id = s.getColumn(3).getInt64();
            e.epoch = s.getColumn(4).getInt64();
            if (!s.getColumn(5).isNull()) e.message = column_bytes(s.getColumn(5));
            if (!s.getColumn(6).isNull()) e.sender_user_id = s.getColumn(6).getInt64();
            if (!s.getColumn(7).isNull()) e.sender_device_id = s.getColumn(7).getString();
            e.created_at = s.getColumn(8).getInt64();
            // The cursor names the last entry actually included, so passing it as after continues
            // with the one that did not fit. On an empty page it keeps the value passed in.
            page.cursor = e.seq;
            page.entries.push_back(std::move(e));
        }
        s.reset();
        return page;
    });
}

// Removes this device's entries up to and including through, so repeating a call does no harm. The
// messages stay, since other inboxes may refer to them; sweep() deletes those that no inbox refers
// to.
Done SqliteStore::ack_inbox(const std::string& device_id, std::int64_t through) {
    return guarded(db_, [&]() -> Done {
        auto& s = db_.q("DELETE FROM inbox WHERE device_id=? AND seq<=?");
        s.bind(1, device_id);
        s.bind(2, through);
        s.exec();
        return {};
    });
}

// ---- media and vault files ----

Done SqliteStore::add_blob(const std::string& table, const StoredFile& f) {
    if (!valid_blob_table(table)) return refuse(Refusal::internal, "storage: unknown blob table");
    return guarded(db_, [&]() -> Done {
        // Prepared directly and not through q(), because the text is put together on each call and
        // its pointer would not last as a cache key.
        SQLite::Statement s(db_.raw(), "INSERT INTO " + table +
                                           "(id, user_id, name, byte_size, mime_type, created_at) VALUES(?,?,?,?,?,?)");
        s.bind(1, f.id);
        s.bind(2, f.user_id);
        s.bind(3, f.name);
        s.bind(4, f.byte_size);
        s.bind(5, f.mime_type);
        s.bind(6, f.created_at);
        s.exec();
        return {};
    });
}

namespace {
// Relies on the column order shared by the SELECTs in blob() and list_blobs().
StoredFile read_blob(SQLite::Statement& s) {
    return StoredFile{s.getColumn(0).getString(), s.getColumn(1).getInt64(), s.getColumn(2).getString(),
                      s.getColumn(3).getInt64(),  s.getColumn(4).getString(), s.getColumn(5).getInt64()};
}
}  // namespace

// Looks up by id alone without checking the owner; the record carries user_id for callers that
// need to compare it.
Outcome<std::optional<StoredFile>> SqliteStore::blob(const std::string& table, const std::string& id) {
    if (!valid_blob_table(table)) return refuse(Refusal::internal, "storage: unknown blob table");
    return guarded(db_, [&]() -> Outcome<std::optional<StoredFile>> {
        SQLite::Statement s(db_.raw(),
                            "SELECT id, user_id, name, byte_size, mime_type, created_at FROM " + table + " WHERE id=?");
        s.bind(1, id);
        if (!s.executeStep()) return std::nullopt;
        return read_blob(s);
    });
}

// Newest first, with the id as a tie-break so that files created in the same millisecond keep a
// fixed order.
Outcome<std::vector<StoredFile>> SqliteStore::list_blobs(const std::string& table, std::int64_t user_id) {
    if (!valid_blob_table(table)) return refuse(Refusal::internal, "storage: unknown blob table");
    return guarded(db_, [&]() -> Outcome<std::vector<StoredFile>> {
        SQLite::Statement s(db_.raw(), "SELECT id, user_id, name, byte_size, mime_type, created_at FROM " + table +
                                           " WHERE user_id=? ORDER BY created_at DESC, id");
        s.bind(1, user_id);
        std::vector<StoredFile> out;
        while (s.executeStep()) out.push_back(read_blob(s));
        return out;
    });
}

// Deletes only the database row, and only when both id and owner match. A file of another user is
// reported the same way as a missing one.
Done SqliteStore::delete_blob(const std::string& table, std::int64_t user_id, const std::string& id) {
    if (!valid_blob_table(table)) return refuse(Refusal::internal, "storage: unknown blob table");
    return guarded(db_, [&]() -> Done {
        SQLite::Statement s(db_.raw(), "DELETE FROM " + table + " WHERE id=? AND user_id=?");
        s.bind(1, id);
        s.bind(2, user_id);
        if (s.exec() != 1) return refuse(Refusal::not_found, "no such file");
        return {};
    });
}

// ---- diagnostics ----

Outcome<std::size_t> SqliteStore::add_logs(std::int64_t user_id, const std::vector<LogRecord>& records) {
    return guarded(db_, [&]() -> Outcome<std::size_t> {
        // The batch is stored whole or not at all, and a single commit also saves a disk sync per
        // record. An empty list returns 0.
        Tx tx(db_.raw(), kImmediate);
        for (const auto& r : records) {
            auto& s = db_.q(
                "INSERT INTO logs(user_id, app_version, level, message, fields, ts, received_at) VALUES(?,?,?,?,?,?,?)");
            s.bind(1, user_id);
            s.bind(2, r.app_version);
            s.bind(3, r.level);
            s.bind(4, r.message);
            s.bind(5, r.fields_json);
            s.bind(6, r.ts);
            s.bind(7, r.received_at);
            s.exec();
        }
        tx.commit();
        return records.size();
    });
}

// Sorted by id, so newest means last stored; the ts sent with a record has no influence. With
// limit 10 the ten latest records come back, latest first.
Outcome<std::vector<LogRecord>> SqliteStore::list_logs(std::int64_t user_id, std::int64_t limit) {
    return guarded(db_, [&]() -> Outcome<std::vector<LogRecord>> {
        auto& s = db_.q(
            "SELECT app_version, level, message, fields, ts, received_at FROM logs WHERE user_id=? ORDER BY id DESC"
            " LIMIT ?");
        s.bind(1, user_id);
        s.bind(2, limit);
        std::vector<LogRecord> out;
        while (s.executeStep()) {
            out.push_back(LogRecord{s.getColumn(0).getString(), s.getColumn(1).getString(), s.getColumn(2).getString(),
                                    s.getColumn(3).getString(), s.getColumn(4).getString(), s.getColumn(5).getInt64()});
        }
        return out;
    });
}

// ---- housekeeping ----

Done SqliteStore::sweep(std::int64_t now, std::int64_t retention_ms, std::int64_t session_idle_ms,
                        Effects& effects) {
    return guarded(db_, [&]() -> Done {
        // The steps build on each other: inbox entries before the messages they refer to, and
        // sessions before the devices they leave detached. A failure undoes the whole sweep,
        // though not what was already added to effects.
        Tx tx(db_.raw(), kImmediate);
        const std::int64_t old = now - retention_ms;
        {
            auto& s = db_.q("DELETE FROM inbox WHERE created_at<?");
            s.bind(1, old);
            s.exec();
        }
        // Must follow the inbox cleanup, which is what leaves messages without a reader. Inbox
        // rows that cascade away with stale devices further down leave their messages to the next
        // sweep.
        db_.q("DELETE FROM messages WHERE id NOT IN (SELECT message_id FROM inbox)").exec();
        {
            // The ids are collected with the same condition as the DELETE that follows; inside
            // this transaction no other connection can change the set in between.
            auto& s = db_.q("SELECT id FROM sessions WHERE last_used_at<=?");
            s.bind(1, now - session_idle_ms);
            while (s.executeStep()) effects.ended_sessions.push_back(s.getColumn(0).getInt64());
            auto& d = db_.q("DELETE FROM sessions WHERE last_used_at<=?");
            d.bind(1, now - session_idle_ms);
            d.exec();
        }
        {
            // Devices whose session expired and that nobody took back within
            // the retention period are gone for good.
            std::vector<std::string> stale;
            // Sessions deleted just above have already set session_id to NULL, so a device unseen
            // for longer than the retention period can go in this same sweep. The list is
            // completed before drop_device() starts deleting from the table.
            auto& s = db_.q("SELECT id FROM devices WHERE session_id IS NULL AND last_seen_at<?");
            s.bind(1, old);
            while (s.executeStep()) stale.push_back(s.getColumn(0).getString());
            for (const auto& d : stale) drop_device(d, now, effects);
        }
        {
            // The exact opposite of the expires_at>? test used when an invite is checked, so no
            // usable invite is removed.
            auto& s = db_.q("DELETE FROM invites WHERE expires_at<=?");
            s.bind(1, now);
            s.exec();
        }
        {
            auto& s = db_.q("DELETE FROM logs WHERE received_at<?");
            s.bind(1, old);
            s.exec();
        }
        tx.commit();
        return {};
    });
}

}  // namespace sqlite

// The boundary where exceptions from opening, migrating or upgrading become a fault; callers get
// either a store that is ready for use or a message naming the file.
Outcome<std::unique_ptr<Store>> open_sqlite_store(const std::filesystem::path& file) {
    try {
        return std::unique_ptr<Store>(std::make_unique<sqlite::SqliteStore>(file.string()));
    } catch (const std::exception& e) {
        return refuse(Refusal::internal, "open database " + file.string() + ": " + e.what());
    }
}

}  // namespace tv::instance
