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
#include "host/app/mls_records.hpp"
#include "host/keystore/store.hpp"
#include "host/mlsbridge/context.hpp"
#include "host/mlsbridge/probe.hpp"
#include "host/mlsbridge/runner.hpp"
#include "host/kv/store.hpp"
#include "host/media/registry.hpp"
#include "host/notify/notifications.hpp"
#include "host/shell/shell.hpp"

namespace tv::host {

using mlsbridge::SidecarStatus;

inline constexpr const char* kDeepLinkScheme = "tessivane://";

// Build settings of this release.
struct BuildInfo {
    std::string version;    // three dot-separated numbers
    std::string platform;   // what the page is told it runs on
};
BuildInfo build_info();

// What start-up runs; tests replace the pieces that reach outside the process.
struct StartupSteps {
    // Finds and handshakes with the agent; the default searches the usual places.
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
    // A click on a notification that carried `route` (notify_methods.cpp).
    void handle_notification_click(const std::string& route);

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

    // Desktop notifications (notify_methods.cpp).
    Status Notify(const std::string& title, const std::string& body, const std::string& route);

    // Instance scoping and MLS (mls_instance.cpp, mls_methods.cpp).
    Status ConfigureInstance(const std::string& base_url);
    Status MlsSetInstanceHost(const std::string& host);
    Result<NativeIdentity> MlsCreateIdentity(const std::string& acct, const std::string& device_id);
    Result<std::optional<NativeStoredIdentity>> MlsGetStoredIdentity(const std::string& acct);
    Result<std::vector<NativeKeyPackage>> MlsGenerateKeyPackages(const std::string& acct, const std::string& device_id,
                                                                 const std::string& signature_public_key,
                                                                 std::int64_t ciphersuite, std::int64_t count,
                                                                 bool last_resort);
    Result<NativeSafetyNumber> MlsSafetyNumber(const std::vector<std::string>& local_keys,
                                               const std::vector<std::string>& remote_keys);
    Result<NativeGroupCreate> MlsCreateGroup(const std::string& acct, const std::string& device_id,
                                             const std::string& signature_public_key, std::int64_t ciphersuite,
                                             const std::string& group_id);
    Result<NativeAddMembers> MlsAddMembers(const std::string& acct, const std::string& signature_public_key,
                                           std::int64_t ciphersuite, const std::string& group_id,
                                           const std::vector<std::string>& key_packages);
    Result<NativeRemoveMembers> MlsRemoveMembers(const std::string& acct, const std::string& signature_public_key,
                                                 std::int64_t ciphersuite, const std::string& group_id,
                                                 const std::vector<std::string>& member_device_ids);
    Result<NativeJoinGroup> MlsJoinGroup(const std::string& acct, const std::string& welcome,
                                         const std::string& expected_signature_public_key);
    Result<bool> MlsDeleteGroup(const std::string& acct, const std::string& group_id);
    Result<bool> MlsHasGroup(const std::string& acct, const std::string& group_id);
    Result<std::int64_t> MlsGroupEpoch(const std::string& acct, const std::string& group_id);
    Result<NativeEncryptMessage> MlsEncryptMessage(const std::string& acct, const std::string& signature_public_key,
                                                   std::int64_t ciphersuite, const std::string& group_id,
                                                   const std::string& plaintext);
    Result<NativeProcessIncoming> MlsProcessIncoming(const std::string& acct, const std::string& group_id,
                                                     const std::string& message);
    Result<bool> MlsClaimLegacyKeystore(const std::string& acct);
    Result<bool> MlsDeleteKeystoreNamespace(const std::string& acct);

    // For the media pipeline: the configured instance base URL.
    Result<std::string> media_base() const;
    // The application's own context: agent runs end when it is cancelled (shut-down).
    const mlsbridge::Context& app_context() const { return app_ctx_; }

    // Start-up state, empty until start-up has set it.
    Shell* shell() const { return ctx_.load(std::memory_order_acquire); }
    std::shared_ptr<const SidecarStatus> sidecar() const { return sidecar_.load(std::memory_order_acquire); }
    std::shared_ptr<kv::Store> app_store() const { return app_store_.load(std::memory_order_acquire); }
    std::shared_ptr<const std::filesystem::path> media_dir() const { return media_dir_.load(std::memory_order_acquire); }
    std::shared_ptr<media::Registry> media_registry() const { return media_registry_.load(std::memory_order_acquire); }

private:
    struct MlsTarget {
        std::shared_ptr<keystore::Store> store;
        mlsbridge::Runtime runtime;
    };
    Result<std::shared_ptr<keystore::Store>> mls_store_for_host(const std::string& acct) const;
    Result<MlsTarget> mls_runtime(const std::string& acct) const;
    Status open_instance(const std::string& host, const std::string* base_url);

    mlsbridge::Context app_ctx_;
    std::atomic<Shell*> ctx_{nullptr};
    std::atomic<std::shared_ptr<const SidecarStatus>> sidecar_;
    std::atomic<std::shared_ptr<kv::Store>> app_store_;
    std::atomic<std::shared_ptr<const std::filesystem::path>> media_dir_;
    std::atomic<std::shared_ptr<media::Registry>> media_registry_;
    notify::Notifications notifications_;

    mutable std::mutex mls_mu_;  // guards the three fields below; never held with a keystore lock
    std::string mls_host_;
    std::shared_ptr<keystore::Store> mls_store_;
    std::string media_base_url_;

    std::mutex deep_link_mu_;  // guards the two fields below; never held while calling the shell
    bool deep_link_ready_ = false;
    std::string pending_deep_link_;
};

}  // namespace tv::host
