// Which instance the page talks to: its keystore folder for MLS state and its
// base URL for media.
#include "host/app/app.hpp"
#include "host/app/base_url.hpp"
#include "common/text.hpp"

namespace tv::host {

// Asking for the host that is already open keeps its store and at most updates the media base URL.
// A null base_url leaves that URL as it was.
Status App::open_instance(const std::string& host, const std::string* base_url) {
    std::lock_guard lock(mls_mu_);
    if (host == mls_host_ && mls_store_) {
        if (base_url) media_base_url_ = *base_url;
        return {};
    }
    // The new store is opened before any member changes, so a failure leaves the previous host,
    // store and URL in use.
    auto store = keystore::Store::open(host);
    if (!store) return fail(Error::prefixed("mls: configure keystore for host " + quote(host) + ": ", store.error()));
    mls_host_ = host;
    mls_store_ = std::shared_ptr<keystore::Store>(std::move(*store));
    if (base_url) media_base_url_ = *base_url;
    return {};
}

Status App::ConfigureInstance(const std::string& base_url) {
    auto host = url_host(base_url);
    if (!host) return fail("mls: configure instance: invalid base url " + quote(base_url));
    std::string base = base_url;
    // A base ending in "//" keeps one slash.
    if (base.ends_with('/')) base.pop_back();  // exactly one
    return open_instance(*host, &base);
}

Status App::MlsSetInstanceHost(const std::string& host) { return open_instance(host, nullptr); }

Result<std::string> App::media_base() const {
    std::lock_guard lock(mls_mu_);
    if (media_base_url_.empty()) return fail("media: instance not configured");
    return media_base_url_;
}

// The account is checked for being non-blank but does not select the store, which belongs to the
// host. The returned shared_ptr keeps the store alive for the caller even if another instance is
// configured meanwhile.
Result<std::shared_ptr<keystore::Store>> App::mls_store_for_host(const std::string& acct) const {
    if (trim_space(acct).empty()) return fail("mls: account namespace required");
    std::lock_guard lock(mls_mu_);
    if (!mls_store_) return fail("instance host not set");
    return mls_store_;
}

Result<App::MlsTarget> App::mls_runtime(const std::string& acct) const {
    auto store = mls_store_for_host(acct);
    if (!store) return fail(store.error());
    // The store is checked first, so a missing instance is reported ahead of an unavailable agent.
    auto status = sidecar();
    if (!status || !status->available) {
        return fail("mls: sidecar unavailable: " + (status ? status->error : std::string()));
    }
    return MlsTarget{std::move(*store), mlsbridge::Runtime{status->path}};
}

}  // namespace tv::host
