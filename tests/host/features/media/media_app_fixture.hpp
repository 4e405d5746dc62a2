#pragma once
// App with its media methods as the page reaches them: a scripted shell
// answers the dialogs, the real agent encrypts and decrypts, and the
// instance is the real tessivane-instance or a fault server on 127.0.0.1.
// The bearer token lives in the session's real keyring.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/scripted_shell.hpp"
#include "fault_server.hpp"
#include "host/app/app.hpp"
#include "host/app/bound_surface.hpp"
#include "host/features/media/media_service.hpp"
#include "host/features/mls/mls_service.hpp"
#include "host/base/secrets/store.hpp"
#include "instance/api_client.hpp"
#include "instance/instance_process.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace tv::host::media::apptest {

namespace fs = std::filesystem;
using nlohmann::json;

class MediaApp : public ::testing::Test {
protected:
    void SetUp() override {
        cache_ = std::make_unique<tv::test::ScopedEnv>("XDG_CACHE_HOME", (root_.path() / "cache").string());
        config_ = std::make_unique<tv::test::ScopedEnv>("XDG_CONFIG_HOME", (root_.path() / "config").string());
        ASSERT_TRUE(secrets::remove("auth_token").has_value());
    }
    void TearDown() override {
        if (app_) app_->shutdown();
        app_.reset();
        (void)secrets::remove("auth_token");
    }

    // Starts App; `agent` empty makes the agent unavailable with that error.
    // A running App is shut down first.
    App& start(const std::string& agent = TV_SEALWRIGHT, const std::string& probe_error = "") {
        if (app_) app_->shutdown();
        app_.reset();
        app_ = std::make_unique<App>();
        StartupSteps steps;
        steps.probe_sidecar = [agent, probe_error] {
            SidecarStatus s;
            s.available = !agent.empty();
            s.path = agent;
            s.error = probe_error;
            return s;
        };
        app_->startup(shell_, steps);
        app_->media().set_download_idle(std::chrono::seconds(10));
        return *app_;
    }
    App& app() { return *app_; }

    // The real instance, with one account whose token is the stored secret.
    void start_instance() {
        instance_ = std::make_unique<tv::instance::testing::InstanceProcess>(root_.path() / "instance");
        ASSERT_GT(instance_->port(), 0) << instance_->first_line();
        api_ = std::make_unique<tv::instance::testing::Api>(instance_->port());
        auto r = api_->post("/api/accounts", {{"username", "alice"}, {"password", "password-alice"}});
        ASSERT_EQ(r.status, 201) << r.body;
        api_->token = r.j().at("token");
        ASSERT_TRUE(secrets::set("auth_token", api_->token).has_value());
    }
    // Kills the instance and starts it again on its data (a new port).
    void restart_instance() {
        const std::string token = api_->token;
        instance_->kill9();
        instance_ = std::make_unique<tv::instance::testing::InstanceProcess>(root_.path() / "instance");
        ASSERT_GT(instance_->port(), 0) << instance_->first_line();
        api_ = std::make_unique<tv::instance::testing::Api>(instance_->port());
        api_->token = token;
    }
    std::string instance_url() const { return "http://127.0.0.1:" + std::to_string(instance_->port()); }
    void configure(const std::string& base) { ASSERT_TRUE(app_->mls().ConfigureInstance(base).has_value()); }

    // One bound call as the page makes it; the result or the error text.
    Result<json> call(const char* method, json args = json::array()) { return call_bound(*app_, method, args); }
    std::string error_of(const char* method, json args = json::array()) {
        auto r = call(method, std::move(args));
        EXPECT_FALSE(r.has_value()) << method << " gave " << (r ? r->dump() : "");
        return r ? "" : r.error().text();
    }

    fs::path media_dir() const { return root_.path() / "cache" / "Tessivane" / "media"; }
    // The media folder's file names that start with `prefix`.
    std::vector<std::string> media_files(const std::string& prefix = "") const {
        std::vector<std::string> out;
        for (auto& n : tv::test::names_in(media_dir()))
            if (n.starts_with(prefix)) out.push_back(n);
        return out;
    }
    fs::path file(const std::string& name, const std::string& content) {
        const fs::path p = root_.path() / "picked" / name;
        fs::create_directories(p.parent_path());
        tv::test::spit(p, content);
        return p;
    }

    // 32 lower-case hex digits.
    static bool is_token(std::string_view s) {
        return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    }
    // prefix, a token, then ext: the media folder's way of naming files.
    static bool is_named(std::string_view name, std::string_view prefix, std::string_view ext) {
        return name.size() == prefix.size() + 32 + ext.size() && name.starts_with(prefix) && name.ends_with(ext) &&
               is_token(name.substr(prefix.size(), 32));
    }

    tv::test::TempDir root_;
    tv::host::testing::ScriptedShell shell_;
    std::unique_ptr<tv::test::ScopedEnv> cache_, config_;
    std::unique_ptr<App> app_;
    std::unique_ptr<tv::instance::testing::InstanceProcess> instance_;
    std::unique_ptr<tv::instance::testing::Api> api_;
};

}  // namespace tv::host::media::apptest
