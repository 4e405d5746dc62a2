// Key packages on the PostgreSQL store. A claim takes each package with
// SKIP LOCKED, so concurrent claims in several processes never hand out the
// same one and never wait for each other.
#include <set>

#include "instance/storage/pg_store_impl.hpp"

namespace tv::instance::pg {
namespace {

// A package whose lifetime ends exactly at `now` still counts. An aggregate without GROUP BY
// returns one row even when nothing matches, so the result of next is not tested.
KeyPackageCount count_raw(Db& db, const std::string& device_id, std::int64_t now) {
    auto r = db.run(
        "SELECT count(*) FILTER (WHERE NOT last_resort), count(*) FILTER (WHERE last_resort) FROM key_packages"
        " WHERE device_id=$1 AND expires_at>=$2",
        Params().text(device_id).i64(now));
    r.next();
    return KeyPackageCount{device_id, r.i64(0), r.i64(1) != 0};
}

// The flag travels as the text "true" or "false", which the server converts, since Params has no
// boolean of its own.
void insert(Db& db, const std::string& device_id, bool last_resort, const PublishedKeyPackage& kp) {
    db.run("INSERT INTO key_packages(device_id, last_resort, data, signature_key, expires_at) VALUES($1,$2,$3,$4,$5)",
           Params().text(device_id).text(last_resort ? "true" : "false").bytes(kp.data).bytes(kp.signature_key)
               .i64(kp.expires_at));
}

}  // namespace

Outcome<KeyPackageCount> PgStore::count_key_packages(const std::string& device_id, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<KeyPackageCount> { return count_raw(db_, device_id, now); });
}

Outcome<KeyPackageCount> PgStore::publish_key_packages(const std::string& device_id, const NewKeyPackages& kps,
                                                       std::int64_t max_normal, std::int64_t now) {
    return guarded(db_, [&]() -> Outcome<KeyPackageCount> {
        // Any refusal below returns without commit, so the Tx destructor rolls back the deletions
        // made on the way to it.
        Tx tx(db_);
        // Publishes of one device take turns, so the cap holds.
        db_.run("SELECT 1 FROM inbox_counters WHERE device_id=$1 FOR UPDATE", Params().text(device_id));
        // The first normal package, or else the last-resort one, supplies the signature key the
        // device's stored packages must match; those under another key are deleted. With neither
        // in the call, nothing is removed on this ground.
        const PublishedKeyPackage* first = kps.normal.empty() ? (kps.last_resort ? &*kps.last_resort : nullptr)
                                                              : &kps.normal.front();
        if (first != nullptr) {
            db_.run("DELETE FROM key_packages WHERE device_id=$1 AND signature_key<>$2",
                    Params().text(device_id).bytes(first->signature_key));
        }
        // Expired packages of both kinds go before the count. With `replace` the normal ones go
        // too, while an unexpired last-resort package stays until a new one comes.
        db_.run("DELETE FROM key_packages WHERE device_id=$1 AND (expires_at<$2 OR ($3 AND NOT last_resort))",
                Params().text(device_id).i64(now).text(kps.replace ? "true" : "false"));
        auto count = count_raw(db_, device_id, now);
        // Only normal packages count towards the cap: with 90 left, 20 new ones and a cap of 100,
        // 110 is too many and the whole publish is refused.
        if (count.remaining + static_cast<std::int64_t>(kps.normal.size()) > max_normal) {
            return refuse(Refusal::bad_input, "a device holds at most " + std::to_string(max_normal) + " key packages");
        }
        for (const auto& kp : kps.normal) insert(db_, device_id, false, kp);
        if (kps.last_resort) {
            // The old last-resort package is deleted first, so the new one takes its place instead
            // of joining it.
            db_.run("DELETE FROM key_packages WHERE device_id=$1 AND last_resort", Params().text(device_id));
            insert(db_, device_id, true, *kps.last_resort);
        }
        auto after = count_raw(db_, device_id, now);
        tx.commit();
        return after;
    });
}

Outcome<Claim> PgStore::claim_key_packages(const Caller& caller, const std::vector<std::int64_t>& user_ids,
                                           const std::vector<std::string>& device_ids, std::int64_t now,
                                           const std::function<bool(const std::string&)>& take_normal) {
    return guarded(db_, [&]() -> Outcome<Claim> {
        Tx tx(db_);
        std::vector<std::pair<std::string, std::int64_t>> targets;  // device, user
        // A device reached both through its user and by its own id is served once.
        std::set<std::string> seen;
        for (auto uid : user_ids) {
            for (auto r = db_.run("SELECT id FROM devices WHERE user_id=$1 ORDER BY created_at, id", Params().i64(uid));
                 r.next();) {
                std::string id = r.text(0);
                // The caller's own device is left out only when it is found through a user; named
                // in device_ids, it is served like the others.
                if (caller.device_id && *caller.device_id == id) continue;
                if (seen.insert(id).second) targets.emplace_back(std::move(id), uid);
            }
        }
        for (const auto& id : device_ids) {
            auto r = db_.run("SELECT user_id FROM devices WHERE id=$1", Params().text(id));
            // An id that matches no device is dropped here and does not appear in `missing`, which
            // lists known devices with nothing to hand out.
            if (r.next() && seen.insert(id).second) targets.emplace_back(id, r.i64(0));
        }
        Claim claim;
        for (const auto& [device, user] : targets) {
            ClaimedPackage c;
            c.user_id = user;
            c.device_id = device;
            // A normal package is taken out whole, skipping those another
            // claim is taking at this moment.
            // A device whose normal packages went out too often lately is
            // served its last-resort package, so nobody can drain the others.
            const bool may_take = count_raw(db_, device, now).remaining > 0 && take_normal(device);
            // Rows(nullptr) is only a placeholder, and the test of may_take below keeps next from
            // being called on it. When SKIP LOCKED passes over each package left, the DELETE
            // returns no row and the claim falls back to the last-resort package, although the
            // count was above zero.
            auto normal = !may_take ? Rows(nullptr) : db_.run(
                "DELETE FROM key_packages WHERE id=(SELECT id FROM key_packages WHERE device_id=$1 AND expires_at>=$2"
                " AND NOT last_resort ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING data",
                Params().text(device).i64(now));
            if (may_take && normal.next()) {
                c.key_package = normal.bytes(0);
            } else {
                // The last-resort package is read and not deleted, so later claims can get the
                // same one again until it expires or is replaced.
                auto last = db_.run(
                    "SELECT data FROM key_packages WHERE device_id=$1 AND expires_at>=$2 AND last_resort"
                    " ORDER BY id LIMIT 1",
                    Params().text(device).i64(now));
                if (!last.next()) {
                    claim.missing.push_back(device);
                    continue;
                }
                c.key_package = last.bytes(0);
                c.last_resort = true;
            }
            // Counted after the DELETE in the same transaction, so the package just taken is no
            // longer included.
            c.remaining = count_raw(db_, device, now).remaining;
            claim.packages.push_back(std::move(c));
        }
        // Devices without a package do not undo the claim: what was taken for the others is
        // committed, and the caller gets both lists.
        tx.commit();
        return claim;
    });
}

}  // namespace tv::instance::pg
