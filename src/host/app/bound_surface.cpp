#include "host/app/bound_surface.hpp"

#include <algorithm>

#include "host/app/bind.hpp"

namespace tv::host {

const std::vector<BoundMethod>& bound_methods() {
    static const std::vector<BoundMethod> table = [] {
        std::vector<BoundMethod> t = {
            bound("ConfigureInstance", &App::ConfigureInstance),
            bound("MlsAddMembers", &App::MlsAddMembers),
            bound("MlsClaimLegacyKeystore", &App::MlsClaimLegacyKeystore),
            bound("MlsCreateGroup", &App::MlsCreateGroup),
            bound("MlsCreateIdentity", &App::MlsCreateIdentity),
            bound("MlsDeleteGroup", &App::MlsDeleteGroup),
            bound("MlsDeleteKeystoreNamespace", &App::MlsDeleteKeystoreNamespace),
            bound("MlsEncryptMessage", &App::MlsEncryptMessage),
            bound("MlsGenerateKeyPackages", &App::MlsGenerateKeyPackages),
            bound("MlsGetStoredIdentity", &App::MlsGetStoredIdentity),
            bound("MlsGroupEpoch", &App::MlsGroupEpoch),
            bound("MlsHasGroup", &App::MlsHasGroup),
            bound("MlsJoinGroup", &App::MlsJoinGroup),
            bound("MlsProcessIncoming", &App::MlsProcessIncoming),
            bound("MlsRemoveMembers", &App::MlsRemoveMembers),
            bound("MlsSafetyNumber", &App::MlsSafetyNumber),
            bound("MlsSetInstanceHost", &App::MlsSetInstanceHost),
            bound("ConsumePendingDeepLink", &App::ConsumePendingDeepLink),
            bound("FrontendReady", &App::FrontendReady),
            bound("KVAvailable", &App::KVAvailable),
            bound("KVGet", &App::KVGet),
            bound("KVKeys", &App::KVKeys),
            bound("KVMultiRemove", &App::KVMultiRemove),
            bound("KVRemove", &App::KVRemove),
            bound("KVSet", &App::KVSet),
            bound("Notify", &App::Notify),
            bound("Ping", &App::Ping),
            bound("Platform", &App::Platform),
            bound("SecretDelete", &App::SecretDelete),
            bound("SecretGet", &App::SecretGet),
            bound("SecretSet", &App::SecretSet),
            bound("SidecarStatus", &App::GetSidecarStatus),
            bound("Version", &App::Version),
        };
        std::sort(t.begin(), t.end(), [](const BoundMethod& a, const BoundMethod& b) { return a.name < b.name; });
        return t;
    }();
    return table;
}

Result<nlohmann::json> call_bound(App& app, std::string_view name, const nlohmann::json& args) {
    const auto& table = bound_methods();
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const BoundMethod& m, std::string_view n) { return m.name < n; });
    if (it == table.end() || it->name != name) return fail("unknown method " + std::string(name));
    if (!args.is_array()) return fail(std::string(name) + ": arguments must be a list");
    if (args.size() != it->arity) {
        return fail(std::string(name) + ": expects " + std::to_string(it->arity) + " argument(s), got " +
                    std::to_string(args.size()));
    }
    return it->invoke(app, args);
}

}  // namespace tv::host
