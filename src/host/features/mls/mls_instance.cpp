// Which instance the page talks to: its keystore folder for MLS state and its
// base URL for media.
#include "common/text.hpp"
#include "host/features/mls/base_url.hpp"
#include "host/features/mls/mls_service.hpp"

namespace tv::host::mls {

void MlsService::set_fault_point(FaultPoint hook) {
    // An empty hook clears the pointer, which turns fault points off.
    fault_point_.store(hook ? std::make_shared<const FaultPoint>(std::move(hook)) : nullptr);
}

void MlsService::fault_point(std::string_view op, std::string_view point) const {
    // The local shared_ptr keeps the hook alive during the call, even if another thread replaces
    // it meanwhile.
    if (auto hook = fault_point_.load()) (*hook)(op, point);
}

Status MlsService::open_instance(const std::string& host, const std::string* base_url) {
    std::lock_guard lock(mu_);
    // The same host keeps its open store. A null base_url leaves the media address as it was.
    if (host == host_ && store_) {
        if (base_url) media_base_url_ = *base_url;
        return {};
    }
    auto store = keystore::Store::open(host);
    if (!store) return fail(Error::prefixed("mls: configure keystore for host " + quote(host) + ": ", store.error()));
    // Stores are shared by folder, so host spellings that clean to the same folder get one Store
    // and therefore one lock. Two Store objects on one folder would not exclude each other.
    auto& kept = stores_[(*store)->folder()];
    if (!kept) kept = std::shared_ptr<keystore::Store>(std::move(*store));
    host_ = host;
    store_ = kept;
    if (base_url) media_base_url_ = *base_url;
    return {};
}

Status MlsService::ConfigureInstance(const std::string& base_url) {
    auto host = url_host(base_url);
    if (!host) return fail("mls: configure instance: invalid base url " + quote(base_url));
    std::string base = base_url;
    // A base ending in two slashes keeps one of them.
    if (base.ends_with('/')) base.pop_back();  // exactly one
    return open_instance(*host, &base);
}

Status MlsService::MlsSetInstanceHost(const std::string& host) { return open_instance(host, nullptr); }

Result<std::string> MlsService::media_base() const {
    std::lock_guard lock(mu_);
    if (media_base_url_.empty()) return fail("media: instance not configured");
    return media_base_url_;
}

Result<std::shared_ptr<keystore::Store>> MlsService::store_for(const std::string& acct) const {
    if (trim_space(acct).empty()) return fail("mls: account namespace required");
    std::lock_guard lock(mu_);
    if (!store_) return fail("instance host not set");
    // The caller gets shared ownership, so an operation under way keeps its store when the page
    // switches instance.
    return store_;
}

Result<MlsService::Target> MlsService::target(const std::string& acct) const {
    TV_TRY(store, store_for(acct));
    // mu_ is already released here, so getting the runtime does not hold up other users of the
    // service state.
    auto runtime = agent_.runtime();
    if (!runtime) return fail("mls: sidecar unavailable: " + runtime.error().text());
    return Target{std::move(*store), std::move(*runtime)};
}

}  // namespace tv::host::mls
