#pragma once
// The host's one application object. The shell binds its bound methods to the
// page (see bound_surface.hpp) and calls its lifecycle hooks. Fields written
// once by start-up are published whole through atomic pointers, so a call
// that races start-up sees either nothing or the complete value.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "host/app/sidecar_status.hpp"
#include "host/kv/store.hpp"
#include "host/media/registry.hpp"
#include "host/shell/shell.hpp"

namespace tv::host {

inline constexpr const char* kDeepLinkScheme = "tessivane://";

// Build settings of this release.
struct BuildInfo {
    std::string version;    // three dot-separated numbers
    std::string platform;   // what the page is told it runs on
};
BuildInfo build_info();

// What start-up runs; tests replace the pieces that reach outside the process.
struct StartupSteps {
    std::function<SidecarStatus()> probe_sidecar;
    // Opens the app key-value store; the default opens it in the user's config folder.
    std::function<Result<std::unique_ptr<kv::Store>>()> open_app_store;
};

class App {
public:
    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Lifecycle hooks called by the shell.
    void startup(Shell& shell, const StartupSteps& steps);
    void shutdown();
    void handle_second_instance(const std::vector<std::string>& args, const std::string& working_dir);
    void handle_deep_link(const std::string& link);

    // Bound methods of the application core.
    void FrontendReady();
    std::string ConsumePendingDeepLink();
    std::string Version() const;
    std::string Platform() const;
    Result<std::string> Ping(const std::string& message) const;
    SidecarStatus GetSidecarStatus() const;

    // Key-value store and secrets (storage_methods.cpp).
    bool KVAvailable() const;
    Result<std::optional<std::string>> KVGet(const std::string& key) const;
    Status KVSet(const std::string& key, const std::string& value) const;
    Status KVRemove(const std::string& key) const;
    Status KVMultiRemove(const std::vector<std::string>& keys) const;
    Result<std::vector<std::string>> KVKeys() const;
    Result<std::string> SecretGet(const std::string& key) const;
    Status SecretSet(const std::string& key, const std::string& value) const;
    Status SecretDelete(const std::string& key) const;

    // Start-up state, empty until start-up has set it.
    Shell* shell() const { return ctx_.load(std::memory_order_acquire); }
    std::shared_ptr<const SidecarStatus> sidecar() const { return sidecar_.load(std::memory_order_acquire); }
    std::shared_ptr<kv::Store> app_store() const { return app_store_.load(std::memory_order_acquire); }
    std::shared_ptr<const std::filesystem::path> media_dir() const { return media_dir_.load(std::memory_order_acquire); }
    std::shared_ptr<media::Registry> media_registry() const { return media_registry_.load(std::memory_order_acquire); }

private:
    std::atomic<Shell*> ctx_{nullptr};
    std::atomic<std::shared_ptr<const SidecarStatus>> sidecar_;
    std::atomic<std::shared_ptr<kv::Store>> app_store_;
    std::atomic<std::shared_ptr<const std::filesystem::path>> media_dir_;
    std::atomic<std::shared_ptr<media::Registry>> media_registry_;

    std::mutex deep_link_mu_;  // guards the two fields below; never held while calling the shell
    bool deep_link_ready_ = false;
    std::string pending_deep_link_;
};

}  // namespace tv::host
