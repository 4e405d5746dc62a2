#pragma once
// The instance's state and its routes, free of the HTTP toolkit: the server
// adapter turns HTTP into HttpRequest, calls handle() and writes the reply.
#include <chrono>
#include <functional>
#include <memory>

#include "instance/auth/password.hpp"
#include "instance/auth/throttle.hpp"
#include "instance/auth/tokens.hpp"
#include "instance/media/blob_store.hpp"
#include "instance/options.hpp"
#include "instance/server/router.hpp"
#include "instance/storage/store.hpp"

namespace tv::instance {

inline constexpr std::int64_t kLeaseMs = 30'000;
inline constexpr std::int64_t kMaxJsonBody = 8LL * 1024 * 1024;
inline constexpr std::int64_t kMaxLogBody = 256LL * 1024;
inline constexpr const char* kVersion = "1.0.2";

std::int64_t now_ms();

struct UploadMeta {
    std::string filename;
    std::string content_type;
};

class Instance {
public:
    Instance(Options options, std::unique_ptr<Store> store, UrlSigner signer, std::unique_ptr<BlobStore> blobs);

    // Routes one request. `pattern` receives the matched route for the log.
    RouteResult handle(HttpRequest& request, std::string& pattern);

    Outcome<Caller> authenticate(const std::optional<std::string>& authorization);
    Outcome<Caller> authenticate_token(const std::string& token);
    // Stores a complete upload ("media" or "files") and answers for it.
    HttpReply finish_upload(const Caller& caller, const std::string& folder, BlobUpload& upload,
                            const UploadMeta& meta, const std::string& base_url);

    Store& store() { return *store_; }
    const BlobStore& blobs() const { return *blobs_; }
    const Options& options() const { return options_; }
    const UrlSigner& signer() const { return signer_; }
    // How long a session lasts after its last use.
    std::int64_t session_ms() const { return options_.session_lifetime_s * 1000; }
    // The commit lease: its length from each grant or commit, and the
    // longest one device may keep it through renewals.
    LeaseTerms lease_terms() const { return LeaseTerms{kLeaseMs, options_.lease_max_hold_s * 1000}; }

    // Called with every change that live connections must hear about.
    void on_effects(std::function<void(const Effects&)> listener) { listener_ = std::move(listener); }
    // Deletes the files the change let go and tells the listener.
    void apply(const Effects& effects);
    // Periodic housekeeping.
    void sweep();

    std::string base_url(const HttpRequest& request) const;
    // Counts a sign-in or registration attempt from `client` (and for the
    // user `name`, when given); refuses with 429 over either allowance.
    Done admit_sign_in(const std::string& client, const std::string* name);
    // A wrong password for `name`: counts against that name's allowance.
    void sign_in_failed(const std::string& name);
    // Counts a key-package claim by `user_id`; refuses with 429 over the
    // account's allowance.
    Done admit_claim(std::int64_t user_id);
    // Whether one more normal key package of `device_id` may be handed out
    // within its hourly allowance (counts it when so).
    bool take_normal_key_package(const std::string& device_id);
    PasswordCost password_cost() const { return PasswordCost{options_.password_cost, 8, 1}; }

private:
    Options options_;
    std::unique_ptr<Store> store_;
    UrlSigner signer_;
    std::unique_ptr<BlobStore> blobs_;
    Router router_;
    std::function<void(const Effects&)> listener_;
    Throttle by_address_;
    Throttle by_name_;
    Throttle claims_by_caller_;
    Throttle claims_by_target_;
};

// Route groups (routes/*.cpp).
void add_account_routes(Router& router, Instance& instance);
void add_session_routes(Router& router, Instance& instance);
void add_device_routes(Router& router, Instance& instance);
void add_conversation_routes(Router& router, Instance& instance);
void add_inbox_routes(Router& router, Instance& instance);
void add_media_routes(Router& router, Instance& instance);
void add_misc_routes(Router& router, Instance& instance);

}  // namespace tv::instance
