#pragma once
// A fresh instance per test, and people who sign in to it with a device
// whose MLS bytes come from the real sealwright agent.
#include <gtest/gtest.h>

#include <memory>

#include "agent/ops/agent_device.hpp"
#include "api_client.hpp"
#include "backend.hpp"
#include "instance_process.hpp"
#include "support/temp_dir.hpp"

namespace tv::instance::testing {

struct Person {
    std::unique_ptr<Api> api;
    std::int64_t user_id = 0;
    std::string username;
    std::string device_id;
    std::unique_ptr<agent::testing::Device> mls;  // the agent-side device
    std::int64_t cursor = 0;                      // inbox cursor handled so far
};

// Tests of the connection layer and the sign-in pool, which do not touch
// the database: run on SQLite only.
inline constexpr const char* kAnyDatabaseWillDo[] = {
    "Limits.ConnectionsTheClientClosedAreReleased",
    "Limits.UnfinishedRequestsAreClosedInTime",
    "Limits.RequestsTheHttpLayerCannotReadAreAnsweredInJson",
    "Limits.ALowDescriptorLimitIsSurvived",
    "Limits.RequestsAnotherSiteCouldMakeAreRefused",
    "Limits.ABadContentLengthIsAnsweredAndItsConnectionClosed",
    "Limits.NumbersInTheQueryAreWholeNumbersOrRefused",
    "Load.ABurstOfSignInsRunsOnABoundedPool",
    "Load.SignInsAreThrottledPerAddressAndPerName",
    "Media.MalformedUploadsAreRefusedWithOneLineAndTheServerKeepsServing",
    "Media.PathTricksInIdsNameNothing",
    "Media.BadJsonBodiesGetOneLineReasonsAndHugeOnes413",
    "Media.CorsAnswersThePagesOriginAndConfiguredOnesOnly",
    "Media.StartupRefusesARemoteAddressWithoutTheFlagAndTls",
    "Chats.TheSocketRefusesABadFirstFrameAndAnUnknownToken",
};

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (backend() == Backend::postgresql) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            const std::string name = std::string(info->test_suite_name()) + "." + info->name();
            for (const char* n : kAnyDatabaseWillDo) {
                if (name == n) GTEST_SKIP() << "does not depend on the database; run on SQLite";
            }
        }
        start();
    }

    // The arguments that point an instance at this test's database.
    std::vector<std::string> database_args() {
        if (!db_) db_ = std::make_unique<TestDatabase>(dir_.path() / "data");
        return db_->args();
    }
    TestDatabase& db() {
        database_args();
        return *db_;
    }

    void start(std::vector<std::string> extra = {}, std::vector<std::string> wrapper = {}) {
        for (auto& a : database_args()) extra.push_back(std::move(a));
        server_ = std::make_unique<InstanceProcess>(dir_.path() / "data", std::move(extra), std::move(wrapper));
        ASSERT_GT(server_->port(), 0) << "instance did not start: " << server_->first_line();
    }
    void restart_after_kill() {
        server_->kill9();
        server_.reset();
        start();
    }
    int port() const { return server_->port(); }
    Api anonymous() { return Api(port()); }

    // Registers `name` (password "password-" + name).
    Person account(const std::string& name) {
        Person p;
        p.api = std::make_unique<Api>(port());
        p.username = name;
        auto r = p.api->post("/api/accounts", {{"username", name}, {"password", "password-" + name}});
        EXPECT_EQ(r.status, 201) << r.body;
        p.api->token = r.j().value("token", "");
        p.user_id = r.j().value("user_id", 0);
        return p;
    }

    // Registers a device and gives it an agent identity and key packages.
    void device(Person& p, int normal = 3) {
        auto r = p.api->post("/api/devices", {{"name", "test"}});
        ASSERT_EQ(r.status, 201) << r.body;
        p.device_id = r.j().at("device_id");
        p.mls = std::make_unique<agent::testing::Device>(p.device_id);
        const auto kps = p.mls->key_packages(static_cast<unsigned>(normal));
        const auto last = p.mls->key_packages(1, true);
        auto pub = p.api->post("/api/devices/current/key-packages", {{"key_packages", kps}, {"last_resort", last.at(0)}});
        ASSERT_EQ(pub.status, 201) << pub.body;
    }

    Person member(const std::string& name, int normal = 3) {
        Person p = account(name);
        device(p, normal);
        return p;
    }

    // The entries after the person's cursor (moves the cursor).
    std::vector<json> inbox(Person& p) {
        auto r = p.api->get("/api/inbox?after=" + std::to_string(p.cursor) + "&limit=500");
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<json> out;
        const json page = r.j();
        for (auto& e : page.at("entries")) out.push_back(e);
        p.cursor = r.j().value("cursor", p.cursor);
        return out;
    }

    tv::test::TempDir dir_;
    std::unique_ptr<TestDatabase> db_;
    // Declared last: goes first, before its database.
    std::unique_ptr<InstanceProcess> server_;
};

}  // namespace tv::instance::testing
