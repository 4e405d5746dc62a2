// Which key packages a device's stock holds: replaced on request, dropped
// with the identity that made them, never handed out nor counted once their
// lifetime has ended, and not drained by claimers beyond their allowances;
// and the instance's own id. Over real HTTP, with packages made
// by the real agent.
#include <chrono>

#include <iterator>
#include <set>

#include "common/base64.hpp"
#include "fixture.hpp"
#include "mls/messages/key_package.hpp"

namespace tv::instance::testing {
namespace {

// Drives a real instance over HTTP: one person's device publishes key packages, another person
// claims them, and the answers and counts show which ones the instance still holds. Claiming a
// normal package takes it out of the stock, so a test that checks counts as published does so
// before it drains the device. Where a state can't be reached through the API, such as an ended
// lifetime or a table without its newer columns, the test edits the instance's database directly
// and then asks over HTTP again. The last test leaves packages aside and checks that the instance
// id belongs to the data folder.
class KeyPackages : public InstanceTest {
protected:
    Answer publish(Person& p, const json& body) { return p.api->post("/api/devices/current/key-packages", body); }
    json count(Person& p) { return p.api->get("/api/devices/current/key-packages").j(); }
    // Claims `p`'s device until nothing normal is left: the normal packages
    // handed out, and whether a last-resort one came (or nothing at all).
    struct Drained {
        // A set, because the order in which packages are handed out is not part of what the tests
        // check.
        std::set<std::string> normal;
        // Stays empty when the claims ended with an empty answer instead of a last-resort package.
        std::optional<std::string> last_resort;
    };
    // Stops at the first last-resort package, since that one is handed out again on each further
    // claim and the loop would not end by itself. The bound of 300 lies above the largest stock a
    // publish here reaches (200). This uses up the normal packages of `p`'s device.
    Drained drain(Person& claimer, const Person& p) {
        Drained out;
        for (int i = 0; i < 300; ++i) {
            auto r = claimer.api->post("/api/key-packages/claim", {{"device_ids", {p.device_id}}});
            EXPECT_EQ(r.status, 200) << r.body;
            const json items = r.j().at("key_packages");
            // A device with nothing left to give is still answered with 200; its id is then in
            // `missing` and the list is empty.
            if (items.empty()) break;
            if (items[0].at("last_resort")) {
                out.last_resort = items[0].at("key_package");
                break;
            }
            out.normal.insert(items[0].at("key_package").get<std::string>());
        }
        return out;
    }
};

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// Four are published and one is claimed, so three old ones are waiting when five fresh ones
// replace them: the answer must say 5, where adding would give 8. The last-resort package is not
// part of what `replace` drops.
TEST_F(KeyPackages, ReplaceDropsTheUnclaimedNormalOnesAndKeepsTheLastResort) {
    Person alice = member("alice", 4);
    Person bob = member("bob");
    // One of the first four is claimed before the replacement.
    ASSERT_EQ(bob.api->post("/api/key-packages/claim", {{"device_ids", {alice.device_id}}}).status, 200);
    const auto fresh = alice.mls->key_packages(5);
    auto r = publish(alice, {{"key_packages", fresh}, {"replace", true}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.j().at("remaining"), 5);
    EXPECT_EQ(r.j().at("last_resort"), true);
    const Drained got = drain(bob, alice);
    // Equality checks both directions: an old package that survived would be an extra element, and
    // a fresh one that was lost would be absent.
    EXPECT_EQ(got.normal, as_set(fresh)) << "a replaced package was handed out";
    EXPECT_TRUE(got.last_resort.has_value());

    // Without replace the stock grows; replace with nothing empties it.
    ASSERT_EQ(publish(alice, {{"key_packages", alice.mls->key_packages(2)}}).status, 201);
    // The drain left no normal packages, so the 2 just published and these 3 make 5.
    EXPECT_EQ(publish(alice, {{"key_packages", alice.mls->key_packages(3)}, {"replace", false}}).j().at("remaining"), 5);
    EXPECT_EQ(publish(alice, {{"key_packages", json::array()}, {"replace", true}}).j().at("remaining"), 0);
    // A string is refused and not read as true, because a misread flag would throw away the
    // device's stock.
    auto bad = publish(alice, {{"key_packages", json::array()}, {"replace", "yes"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.j().value("error", ""), "replace must be true or false");
}

// Starting with 0 normal packages lets 200 fit exactly, although the last-resort one is already
// stored. Another 20 would make 220 and are refused; with `replace` the old 200 go first, so the
// same number fits and 20 remain.
TEST_F(KeyPackages, ReplacingMakesRoomUnderTheCap) {
    Person alice = member("alice", 0);
    ASSERT_EQ(publish(alice, {{"key_packages", alice.mls->key_packages(200)}}).status, 201);
    EXPECT_EQ(publish(alice, {{"key_packages", alice.mls->key_packages(20)}}).status, 400);
    auto r = publish(alice, {{"key_packages", alice.mls->key_packages(20)}, {"replace", true}});
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.j().at("remaining"), 20);
}

TEST_F(KeyPackages, ANewIdentityDropsThePackagesOfTheEarlierOne) {
    Person alice = member("alice", 3);
    Person bob = member("bob");
    alice.mls->new_identity();
    const auto fresh = alice.mls->key_packages(2);
    // Sent without `replace`: the changed signature key alone makes the instance drop the three
    // earlier packages, so 2 remain and not 5.
    auto r = publish(alice, {{"key_packages", fresh}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.j().at("remaining"), 2);
    EXPECT_EQ(r.j().at("last_resort"), false) << "the old identity's last-resort package is of no use";
    const Drained got = drain(bob, alice);
    EXPECT_EQ(got.normal, as_set(fresh));
    EXPECT_FALSE(got.last_resort.has_value());

    // One publish holds one identity's packages.
    alice.mls->new_identity();
    const auto newer = alice.mls->key_packages(1);
    // `fresh[0]` comes from the second identity and `newer[0]` from the third, so the instance
    // could not tell which of them the device now uses.
    auto mixed = publish(alice, {{"key_packages", {fresh[0], newer[0]}}});
    EXPECT_EQ(mixed.status, 400);
    EXPECT_EQ(mixed.j().value("error", ""), "the key packages of one publish must share one signature key");
    const auto newer_last = alice.mls->key_packages(1, true);
    // A new identity has to bring its own last-resort package, as the first one went with the
    // identity that made it.
    EXPECT_EQ(publish(alice, {{"key_packages", newer}, {"last_resort", newer_last[0]}}).status, 201);
    EXPECT_EQ(count(alice).at("last_resort"), true);
}

TEST_F(KeyPackages, PackagesPastTheirLifetimeAreNeverHandedOut) {
    Person alice = member("alice", 3);
    Person bob = member("bob");
    // What is stored is the leaf's own lifetime end.
    {
        const auto rows = db().rows("SELECT data, expires_at FROM key_packages WHERE device_id=?", {alice.device_id});
        for (const auto& row : rows) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(row.at(0).data());
            auto kp = mls::decode_from_bytes<mls::KeyPackage>(ByteView(p, row.at(0).size()));
            ASSERT_TRUE(kp);
            // The leaf holds its end in seconds and the column in milliseconds: 1,700,000,000 in
            // the package is 1,700,000,000,000 in the row.
            EXPECT_EQ(std::stoll(row.at(1)), static_cast<std::int64_t>(kp->leaf_node.lifetime.not_after) * 1000);
        }
        // Three normal packages and one last-resort package, as `member` published them.
        EXPECT_EQ(rows.size(), 4u);
        // Two normal packages and the last-resort one end a second ago.
        const auto ended = std::to_string((std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count() -
                                           1) *
                                          1000);
        // Sorting by `last_resort DESC` puts the last-resort row first, then the normal ones by
        // id, so LIMIT 3 takes it and the two oldest normal ones and leaves one normal package
        // valid. The rows are picked in a subquery because PostgreSQL has no ORDER BY or LIMIT on
        // UPDATE.
        db().rows("UPDATE key_packages SET expires_at = " + ended +
                  " WHERE id IN (SELECT id FROM key_packages WHERE device_id=? ORDER BY last_resort DESC, id LIMIT 3)",
                  {alice.device_id});
    }
    // Only the end time was changed and the rows are still in the table, so the count itself has
    // to leave out the ended ones.
    EXPECT_EQ(count(alice).at("remaining"), 1);
    EXPECT_EQ(count(alice).at("last_resort"), false);
    const Drained got = drain(bob, alice);
    EXPECT_EQ(got.normal.size(), 1u);
    EXPECT_FALSE(got.last_resort.has_value());
    auto none = bob.api->post("/api/key-packages/claim", {{"device_ids", {alice.device_id}}});
    EXPECT_EQ(none.j().at("missing"), json::array({alice.device_id}));
    // The next publish clears them out of the stock.
    ASSERT_EQ(publish(alice, {{"key_packages", alice.mls->key_packages(1)}}).status, 201);
    // The drain took the valid package and left three ended rows. With the new one that would be
    // 4; a count of 1 shows that the publish deleted them, the last-resort one included.
    EXPECT_EQ(db().number("SELECT COUNT(*) FROM key_packages WHERE device_id=?", {alice.device_id}), 1);
}

// Each case starts with three normal packages and a last-resort one, ends some of them in the
// database and compares the counts. With two ended, 3 - 2 = 1 is listed; the last-resort flag
// follows its own package and not the normal count.
TEST_F(KeyPackages, TheDevicesListCountsOnlyPackagesThatCouldBeHandedOut) {
    struct Case {
        int ended_normal;
        bool ended_last_resort;
        int listed;
        bool last_resort;
    };
    const Case cases[] = {
        {0, false, 3, true},
        {2, false, 1, true},
        {0, true, 3, false},
        {3, true, 0, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        // A new owner for each case keeps the ended rows of one case out of the counts of the
        // next.
        Person p = member("owner" + std::to_string(i), 3);
        {
            const std::string ended =
                "UPDATE key_packages SET expires_at = " +
                std::to_string((std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count() -
                                1) *
                               1000) +
                " ";
            // With `ended_normal` 0 this is LIMIT 0 and changes no row.
            db().rows(ended + "WHERE id IN (SELECT id FROM key_packages WHERE device_id=? AND NOT last_resort"
                              " ORDER BY id LIMIT " + std::to_string(c.ended_normal) + ")",
                      {p.device_id});
            if (c.ended_last_resort) db().rows(ended + "WHERE device_id=? AND last_resort", {p.device_id});
        }
        // The list, and the device as registering it again gives it.
        json listed;
        // Kept in a named variable because the loop below refers into it; a temporary could be
        // gone before the loop runs.
        const json devices = p.api->get("/api/devices").j();
        for (const auto& dev : devices.at("devices"))
            if (dev.at("device_id") == p.device_id) listed = dev;
        const json again = p.api->post("/api/devices", {{"name", "test"}}).j();
        for (const json& dev : {listed, again}) {
            // The fallbacks are values that can't match, -1 here and the opposite flag below, so
            // an absent field fails the test instead of passing by chance.
            EXPECT_EQ(dev.value("key_packages", -1), c.listed) << dev;
            EXPECT_EQ(dev.value("last_resort", !c.last_resort), c.last_resort) << dev;
        }
    }
}

TEST_F(KeyPackages, PackagesOfAnEarlierDatabaseGetTheirFactsWhenOpened) {
    if (db().postgresql()) GTEST_SKIP() << "only SQLite databases were made before packages kept their facts";
    Person alice = member("alice", 2);
    Person bob = member("bob");
    // The instance is stopped before its table changes, so that it meets the old columns when it
    // opens the database and not while it is running.
    server_->kill9();
    // The table as earlier builds made it.
    db().rows("ALTER TABLE key_packages DROP COLUMN signature_key");
    db().rows("ALTER TABLE key_packages DROP COLUMN expires_at");
    server_.reset();
    start();
    // Each start listens on a port the system picks, so the clients made for the earlier process
    // point to the wrong place. The tokens are carried over, as the sessions are in the database
    // that was kept.
    for (Person* p : {&alice, &bob}) {
        auto api = std::make_unique<Api>(port());
        api->token = p->api->token;
        p->api = std::move(api);
    }
    EXPECT_EQ(count(alice).at("remaining"), 2);
    EXPECT_EQ(count(alice).at("last_resort"), true);
    EXPECT_EQ(db().number("SELECT COUNT(*) FROM key_packages WHERE signature_key IS NULL OR expires_at IS NULL"), 0);
    // Same identity: publishing keeps them.
    EXPECT_EQ(publish(alice, {{"key_packages", alice.mls->key_packages(1)}}).j().at("remaining"), 3);
    EXPECT_EQ(drain(bob, alice).normal.size(), 3u);
}

TEST_F(KeyPackages, ClaimsAreLimitedPerClaimerAndPerDevice) {
    // Two normal packages of one device per hour, three claims per minute
    // by one account.
    start({"--claim-target-rate", "2", "--claim-rate", "3"});
    Person alice = member("alice", 5);
    Person bob = account("bob");
    Person carol = account("carol");
    // Steps 0 and 1 use up the device's two normal packages for the hour, one for each claimer, so
    // step 2 gets the last-resort one. Bob's claims are steps 0, 2 and 3, which makes step 4 his
    // fourth and refused. Step 5 is Carol's second, still within her three.
    struct Step {
        Person* claimer;
        int status;
        bool last_resort;
    } steps[] = {
        {&bob, 200, false},
        {&carol, 200, false},
        {&bob, 200, true},    // the device's allowance is used: its last-resort package
        {&bob, 200, true},
        {&bob, 429, false},   // Bob's own allowance is used
        {&carol, 200, true},  // Carol's is not
    };
    int i = 0;
    for (const auto& step : steps) {
        // Sent through the HTTP client itself because the refusal's Retry-After header is checked
        // too.
        auto r = step.claimer->api->http().Post("/api/key-packages/claim",
                                                {{"Authorization", "Bearer " + step.claimer->api->token}},
                                                json{{"device_ids", {alice.device_id}}}.dump(), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, step.status) << "step " << i << ": " << r->body;
        const json body = json::parse(r->body, nullptr, false);
        if (step.status == 429) {
            EXPECT_FALSE(r->get_header_value("Retry-After").empty()) << "step " << i;
            EXPECT_GT(body.value("retry_after_ms", 0), 0) << "step " << i;
        } else {
            ASSERT_EQ(body.at("key_packages").size(), 1u) << "step " << i;
            EXPECT_EQ(body.at("key_packages")[0].at("last_resort"), step.last_resort) << "step " << i;
        }
        ++i;
    }
    // Nothing beyond the allowance was taken from the device.
    EXPECT_EQ(count(alice).at("remaining"), 3);
}

TEST_F(KeyPackages, TheInstanceIdIsMadeOnceWithItsData) {
    const json health = anonymous().get("/api/health").j();
    const std::string id = health.value("instance_id", "");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // The process is killed without a chance to save anything, so the id must already be on disk
    // to come back the same.
    restart_after_kill();
    EXPECT_EQ(anonymous().get("/api/health").j().value("instance_id", ""), id);

    tv::test::TempDir other;
    // Declared before the process that uses it, so the process is destroyed first and the database
    // and folder after it.
    TestDatabase other_db(other.path() / "data");
    InstanceProcess fresh(other.path() / "data", other_db.args());
    ASSERT_GT(fresh.port(), 0);
    EXPECT_NE(Api(fresh.port()).get("/api/health").j().value("instance_id", ""), id);
}

}  // namespace
}  // namespace tv::instance::testing
