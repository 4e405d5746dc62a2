// Key packages: publishing, counting and claiming, each one transaction.
#include <set>

#include "instance/storage/sqlite_store_impl.hpp"
#include "instance/wire/key_package_facts.hpp"

namespace tv::instance::sqlite {
namespace {

using Tx = SQLite::Transaction;
// A deferred transaction would take the write lock only at its first write; taking it at the start
// keeps another connection from changing rows between a count and the insert or delete that relies
// on it.
constexpr auto kImmediate = SQLite::TransactionBehavior::IMMEDIATE;

// Live packages only: a package whose lifetime has ended counts for nothing.
KeyPackageCount count_raw(Db& db, const std::string& device_id, std::int64_t now) {
    // SUM over no rows is NULL, so COALESCE lets a device without packages count as 0. An expiry
    // equal to now still counts as live.
    auto& s = db.q(
        "SELECT COALESCE(SUM(last_resort=0),0), COALESCE(SUM(last_resort=1),0) FROM key_packages"
        " WHERE device_id=? AND expires_at>=?");
    s.bind(1, device_id);
    s.bind(2, now);
    s.executeStep();
    KeyPackageCount c{device_id, s.getColumn(0).getInt64(), s.getColumn(1).getInt64() != 0};
    s.reset();
    return c;
}

// Runs inside the caller's transaction and checks neither the limit nor an existing last-resort
// row; publish_key_packages handles both beforehand.
void insert(Db& db, const std::string& device_id, bool last_resort, const PublishedKeyPackage& kp) {
    auto& s = db.q("INSERT INTO key_packages(device_id, last_resort, data, signature_key, expires_at) VALUES(?,?,?,?,?)");
    s.bind(1, device_id);
    s.bind(2, last_resort ? 1 : 0);
    bind_bytes(s, 3, kp.data);
    bind_bytes(s, 4, kp.signature_key);
    s.bind(5, kp.expires_at);
    s.exec();
}

}  // namespace

// Needs the table to exist already. CREATE TABLE IF NOT EXISTS leaves an older key_packages table
// as it was, so the two columns are added here, and then rows without a signature key get theirs
// from the stored data.
void SqliteStore::upgrade_key_packages() {
    bool has_column = false;
    {
        SQLite::Statement info(db_.raw(), "PRAGMA table_info(key_packages)");
        while (info.executeStep()) has_column = has_column || info.getColumn(1).getString() == "signature_key";
    }
    Tx tx(db_.raw(), kImmediate);
    // Both columns are added in one transaction, so finding signature_key is enough to know that
    // expires_at is there too.
    if (!has_column) {
        db_.raw().exec("ALTER TABLE key_packages ADD COLUMN signature_key BLOB");
        db_.raw().exec("ALTER TABLE key_packages ADD COLUMN expires_at INTEGER");
    }
    // Gathered first and written afterwards, so the scan is closed before the updates change the
    // column it filters on.
    std::vector<std::pair<std::int64_t, KeyPackageFacts>> found;
    {
        SQLite::Statement rows(db_.raw(), "SELECT id, data FROM key_packages WHERE signature_key IS NULL");
        while (rows.executeStep()) {
            // Stored packages were checked when published; one that does not
            // read now is treated as ended.
            auto facts = key_package_facts(column_bytes(rows.getColumn(1)));
            found.emplace_back(rows.getColumn(0).getInt64(), facts.value_or(KeyPackageFacts{}));
        }
    }
    for (const auto& [id, facts] : found) {
        SQLite::Statement set(db_.raw(), "UPDATE key_packages SET signature_key=?, expires_at=? WHERE id=?");
        bind_bytes(set, 1, facts.signature_key);
        set.bind(2, facts.expires_at);
        set.bind(3, id);
        set.exec();
    }
    tx.commit();
}

Outcome<KeyPackageCount> SqliteStore::count_key_packages(const std::string& device_id, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<KeyPackageCount> { return count_raw(db_, device_id, now); });
}

// Deletes first, then checks the limit, then inserts, so ended or replaced packages do not count
// against max_normal. A refusal leaves the transaction uncommitted, which also brings the deleted
// packages back.
Outcome<KeyPackageCount> SqliteStore::publish_key_packages(const std::string& device_id, const NewKeyPackages& kps,
                                                           std::int64_t max_normal, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<KeyPackageCount> {
        Tx tx(db_.raw(), kImmediate);
        const PublishedKeyPackage* first = kps.normal.empty() ? (kps.last_resort ? &*kps.last_resort : nullptr)
                                                              : &kps.normal.front();
        // The first package's key stands for the whole batch; an empty batch names no identity and
        // skips this step. IS NOT also matches rows whose key is NULL, which <> would pass over.
        if (first != nullptr) {
            // Packages of another identity of this device could only lead
            // to Welcomes it can no longer join.
            auto& del = db_.q("DELETE FROM key_packages WHERE device_id=? AND signature_key IS NOT ?");
            del.bind(1, device_id);
            bind_bytes(del, 2, first->signature_key);
            del.exec();
        }
        {
            // With replace set, only the normal packages go; the last-resort one stays unless it
            // has ended or the batch brings its own.
            auto& del = db_.q("DELETE FROM key_packages WHERE device_id=? AND (expires_at<? OR (?=1 AND last_resort=0))");
            del.bind(1, device_id);
            del.bind(2, now);
            del.bind(3, kps.replace ? 1 : 0);
            del.exec();
        }
        auto count = count_raw(db_, device_id, now);
        // With max_normal 100 and 95 left, 5 new packages pass and 6 are refused, since 95 + 6 =
        // 101. The last-resort package is not part of the sum.
        if (count.remaining + static_cast<std::int64_t>(kps.normal.size()) > max_normal) {
            return refuse(Refusal::bad_input,
                          "a device holds at most " + std::to_string(max_normal) + " key packages");
        }
        for (const auto& kp : kps.normal) insert(db_, device_id, false, kp);
        if (kps.last_resort) {
            auto& del = db_.q("DELETE FROM key_packages WHERE device_id=? AND last_resort=1");
            del.bind(1, device_id);
            del.exec();
            insert(db_, device_id, true, *kps.last_resort);
        }
        auto after = count_raw(db_, device_id, now);
        tx.commit();
        return after;
    });
}

// Builds a target list without duplicates, then serves each device at most one package. Everything
// commits together, so an exception half way puts the removed packages back.
Outcome<Claim> SqliteStore::claim_key_packages(const Caller& caller, const std::vector<std::int64_t>& user_ids,
                                               const std::vector<std::string>& device_ids, std::int64_t now,
                                               const std::function<bool(const std::string&)>& take_normal) {
    return guarded(db_, [&]() -> Outcome<Claim> {
        Tx tx(db_.raw(), kImmediate);
        std::vector<std::pair<std::string, std::int64_t>> targets;  // device, user
        std::set<std::string> seen;
        for (auto uid : user_ids) {
            auto& s = db_.q("SELECT id FROM devices WHERE user_id=? ORDER BY created_at, id");
            s.bind(1, uid);
            while (s.executeStep()) {
                std::string id = s.getColumn(0).getString();
                // Only the search by user skips the caller's own device; an id given in device_ids
                // is served even if it is the caller's.
                if (caller.device_id && *caller.device_id == id) continue;
                if (seen.insert(id).second) targets.emplace_back(std::move(id), uid);
            }
        }
        for (const auto& id : device_ids) {
            auto& s = db_.q("SELECT user_id FROM devices WHERE id=?");
            s.bind(1, id);
            // An id without a device row is left out and does not show up in claim.missing.
            if (s.executeStep() && seen.insert(id).second) targets.emplace_back(id, s.getColumn(0).getInt64());
        }
        Claim claim;
        for (const auto& [device, user] : targets) {
            // A device whose normal packages went out too often lately is
            // served its last-resort package, so nobody can drain the others.
            const bool normal = count_raw(db_, device, now).remaining > 0 && take_normal(device);
            // With normal set, last_resort 0 sorts before 1 and the lowest id wins; otherwise just
            // a last-resort row can match.
            auto& pick = db_.q(
                "SELECT id, data, last_resort FROM key_packages WHERE device_id=? AND expires_at>=?"
                " AND (?=1 OR last_resort=1) ORDER BY last_resort, id LIMIT 1");
            pick.bind(1, device);
            pick.bind(2, now);
            pick.bind(3, normal ? 1 : 0);
            if (!pick.executeStep()) {
                claim.missing.push_back(device);
                continue;
            }
            const std::int64_t kp_id = pick.getColumn(0).getInt64();
            ClaimedPackage c;
            c.user_id = user;
            c.device_id = device;
            c.key_package = column_bytes(pick.getColumn(1));
            c.last_resort = pick.getColumn(2).getInt64() != 0;
            pick.reset();
            // A normal package is handed out once and leaves the table; the last-resort one stays
            // for later claims.
            if (!c.last_resort) {
                auto& del = db_.q("DELETE FROM key_packages WHERE id=?");
                del.bind(1, kp_id);
                del.exec();
            }
            c.remaining = count_raw(db_, device, now).remaining;
            claim.packages.push_back(std::move(c));
        }
        tx.commit();
        return claim;
    });
}

}  // namespace tv::instance::sqlite
