/*
 * Runs the secrets functions against the live Secret Service of the test session. Tests mostly
 * take their keys from the fixture's key(), which records them so that TearDown can delete
 * whatever a test leaves behind, then write and read through set, get, page_get and remove. Where
 * the stored item itself matters, items_for asks the service over D-Bus, so a mistake shared by
 * the writing and reading code would still show. One test works a level lower, with store, lookup
 * and clear under a schema of its own, and has to clear that item itself.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <thread>

#include "common/random.hpp"
#include "host/base/secrets/service.hpp"
#include "host/base/secrets/store.hpp"
#include "support/child.hpp"
#include "support/env.hpp"
#include "support/session.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace secrets = tv::host::secrets;

// Keys unique to this run, so that tests sharing the session keyring (and
// reruns) never see each other's items.
std::string unique_key(std::string_view name) {
    return std::string(name) + "-" + std::to_string(tv::random_u64().value());
}

struct ItemView {
    std::string label;
    std::string account;
};

// What a person browsing the keyring sees for the service's items of `key`,
// asked of the Secret Service over D-Bus directly rather than through our code
// or libsecret.
std::vector<ItemView> items_for(const std::string& key) {
    std::vector<ItemView> out;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // No bus gives an empty list, just as no match does, so a test that expects an item then fails
    // on the count.
    if (bus == nullptr) return out;
    GVariantBuilder attrs;
    g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
    // The schema name is searched like any other attribute. Without it, items of other schemas
    // with the same account would be counted too.
    g_variant_builder_add(&attrs, "{ss}", "xdg:schema", "cloud.tessivane.desktop");
    g_variant_builder_add(&attrs, "{ss}", "account", key.c_str());
    // g_variant_new takes over the builder's contents and the call takes the floating parameters,
    // so neither is released here.
    GVariant* found = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
        g_variant_new("(a{ss})", &attrs), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (found == nullptr) {
        g_object_unref(bus);
        return out;
    }
    GVariantIter* unlocked = nullptr;
    GVariantIter* locked = nullptr;
    // The reply holds two arrays of object paths. Only the unlocked one is walked, so items in a
    // locked collection are not reported; both iterators are allocated here and must be freed.
    g_variant_get(found, "(aoao)", &unlocked, &locked);
    const gchar* path = nullptr;
    // "&o" lends the path from the reply's data without copying it, so `found` must stay
    // referenced until the loop ends.
    while (g_variant_iter_next(unlocked, "&o", &path)) {
        auto prop = [&](const char* name) {
            return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties",
                                               "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Item", name),
                                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        };
        ItemView v;
        if (GVariant* label = prop("Label")) {
            GVariant* inner = nullptr;
            // Properties.Get wraps the value in a variant. Unpacking it gives a new reference, so
            // the inner value and the reply are each released, after the string has been copied
            // out.
            g_variant_get(label, "(v)", &inner);
            v.label = g_variant_get_string(inner, nullptr);
            g_variant_unref(inner);
            g_variant_unref(label);
        }
        if (GVariant* attributes = prop("Attributes")) {
            GVariant* inner = nullptr;
            g_variant_get(attributes, "(v)", &inner);
            const gchar* acct = nullptr;
            // "&s" lends a pointer into `inner`, so the account is copied before `inner` is
            // released.
            if (g_variant_lookup(inner, "account", "&s", &acct)) v.account = acct;
            g_variant_unref(inner);
            g_variant_unref(attributes);
        }
        out.push_back(std::move(v));
    }
    g_variant_iter_free(unlocked);
    g_variant_iter_free(locked);
    g_variant_unref(found);
    g_object_unref(bus);
    return out;
}

class Secrets : public ::testing::Test {
protected:
    void SetUp() override { tv::test::require_test_session(); }
    void TearDown() override {
        // Results are dropped because cleanup is best effort; a key that was never stored, or is
        // already deleted, is no problem since removing an absent secret succeeds.
        for (const auto& k : made_) (void)secrets::remove(k);
    }
    std::string key(std::string_view name) {
        // The key is recorded before the test stores anything, so a failed ASSERT still leaves it
        // for TearDown to remove.
        made_.push_back(unique_key(name));
        return made_.back();
    }

private:
    std::vector<std::string> made_;
};

TEST_F(Secrets, ValuesRoundTripByteForByte) {
    // 2560 bytes is the largest value accepted; the next test shows 2561 being refused.
    const std::string limit(2560, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"auth_token", "eyJhbGciOi.payload.sig"},
        {"ünïcödé-ключ", "pässwörd ✓ 🔑 密码"},
        {"limit", limit},
        {"controls", std::string("a\x00b\x01\n", 5)},
    };
    for (const auto& [name, value] : cases) {
        const auto k = key(name);
        ASSERT_TRUE(secrets::set(k, value)) << name;
        auto got = secrets::get(k);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(*got, value) << name;
        EXPECT_EQ(secrets::page_get(k).value(), value) << name;
    }
}

TEST_F(Secrets, OverLimitValueIsRefusedAndOldValueKept) {
    const auto k = key("big");
    ASSERT_TRUE(secrets::set(k, "old"));
    auto r = secrets::set(k, std::string(2561, 'x'));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(secrets::kTooBig));
    EXPECT_EQ(r.error().text(), "data passed to Set was too big");
    EXPECT_EQ(secrets::get(k).value(), "old");
    const auto fresh = key("big-fresh");
    // A refused write to a new key must not leave an item behind either, not even an empty or
    // shortened one.
    ASSERT_FALSE(secrets::set(fresh, std::string(4000, 'y')));
    EXPECT_TRUE(secrets::get(fresh).error().is(secrets::kNotFound));
}

TEST_F(Secrets, AbsenceIsNotFoundForGetAndEmptyForThePage) {
    const auto k = key("absent");
    auto r = secrets::get(k);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(secrets::kNotFound));
    EXPECT_EQ(r.error().text(), "secrets: not found");
    // The page gets an empty string where get reports kNotFound, so through page_get alone an
    // absent secret and an empty one look the same.
    EXPECT_EQ(secrets::page_get(k).value(), "");
    EXPECT_TRUE(secrets::remove(k));  // deleting an absent secret succeeds
}

TEST_F(Secrets, EmptyValueIsStoredAndReadsAsEmpty) {
    const auto k = key("empty");
    ASSERT_TRUE(secrets::set(k, ""));
    EXPECT_EQ(secrets::get(k).value(), "");  // found, with empty data
    // The item count proves that an empty value is really stored and not treated as a delete.
    EXPECT_EQ(items_for(k).size(), 1u);
    EXPECT_EQ(secrets::page_get(k).value(), "");
}

TEST_F(Secrets, DeleteRemovesTheItem) {
    const auto k = key("delete");
    ASSERT_TRUE(secrets::set(k, "v"));
    ASSERT_TRUE(secrets::remove(k));
    EXPECT_TRUE(secrets::get(k).error().is(secrets::kNotFound));
    EXPECT_EQ(secrets::page_get(k).value(), "");
    EXPECT_TRUE(items_for(k).empty());
    EXPECT_TRUE(secrets::remove(k));
}

TEST_F(Secrets, ItemIsLabelledWithTheTargetNameAndReplacedInPlace) {
    const auto k = key("auth_token");
    ASSERT_TRUE(secrets::set(k, "first"));
    ASSERT_TRUE(secrets::set(k, "second"));
    const auto items = items_for(k);
    // One item after two writes shows that the second set replaced the first instead of adding
    // another with the same attributes.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "cloud.tessivane.desktop:" + k);
    EXPECT_EQ(items[0].account, k);
    EXPECT_EQ(secrets::get(k).value(), "second");
}

TEST_F(Secrets, KeysThatAreNotTextFailCleanly) {
    // The Secret Service only carries UTF-8 text without NUL as attributes.
    for (const std::string& bad : {std::string("\xff\xfe"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(secrets::set(bad, "v"));
        auto r = secrets::get(bad);
        ASSERT_FALSE(r);
        // The error must differ from kNotFound, so that a caller does not take an unusable key for
        // an absent secret.
        EXPECT_FALSE(r.error().is(secrets::kNotFound));
        EXPECT_FALSE(secrets::remove(bad));
    }
}

TEST_F(Secrets, ItemsOfAnotherSchemaAreInvisible) {
    // Same attribute name and value, different schema: the page's store must
    // not see it, and must not replace it.
    const auto k = key("shadow");
    const secrets::ItemRef other{"cloud.tessivane.desktop.other", "account", k};
    ASSERT_TRUE(secrets::store(other, "other", tv::as_bytes("hidden"), "text/plain"));
    EXPECT_TRUE(secrets::get(k).error().is(secrets::kNotFound));
    // Writing and deleting under the page's schema with the same account must both pass the other
    // item by.
    ASSERT_TRUE(secrets::set(k, "page"));
    ASSERT_TRUE(secrets::remove(k));
    auto still = secrets::lookup(other);
    // Two checks in one: the lookup itself succeeded, and it found an item.
    ASSERT_TRUE(still && *still);
    EXPECT_EQ(tv::to_string(**still), "hidden");
    // TearDown removes keys through secrets::remove, which does not touch this schema, so the item
    // is cleared here.
    ASSERT_TRUE(secrets::clear(other));
    EXPECT_EQ(secrets::lookup(other).value(), std::nullopt);
}

TEST_F(Secrets, ConcurrentCallersEachGetTheirOwnValue) {
    std::vector<std::string> keys;
    // Keys are made before any thread starts, because key() appends to the fixture's list without
    // a lock.
    for (int t = 0; t < 4; ++t) keys.push_back(key("thread" + std::to_string(t)));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value, since the loop changes it while threads run; the rest is
        // shared by reference and outlives them through the join below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string v = std::to_string(t) + ":" + std::to_string(i);
                if (!secrets::set(keys[t], v)) ++failures;
                auto got = secrets::get(keys[t]);
                // Each thread reads back its own last write, for example "2:3" for thread 2, round
                // 3, so an answer delivered to the wrong caller counts as a failure.
                if (!got || *got != v) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
