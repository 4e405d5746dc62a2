// Instance scoping and the MLS methods.
#include "host/app/bind.hpp"
#include "host/app/bound/features.hpp"
#include "host/features/mls/mls_service.hpp"

namespace tv::host::features {

// bound_methods reaches this through the kFeatures row labelled "mls" when it builds the program's
// table. Nothing here touches an App: each entry pairs an accessor with a member function, and the
// App is supplied later, when call_bound invokes the entry.
std::vector<BoundMethod> mls_methods() {
    using mls::MlsService;
    // Each string is the exact name the page has to send. call_bound compares it byte for byte, so
    // renaming an entry here makes calls under the old name fail with "unknown method", even if
    // the member function beside it keeps its name.
    return {
        bound("ConfigureInstance", &App::mls, &MlsService::ConfigureInstance),
        bound("MlsSetInstanceHost", &App::mls, &MlsService::MlsSetInstanceHost),
        bound("MlsCreateIdentity", &App::mls, &MlsService::MlsCreateIdentity),
        bound("MlsGetStoredIdentity", &App::mls, &MlsService::MlsGetStoredIdentity),
        bound("MlsGenerateKeyPackages", &App::mls, &MlsService::MlsGenerateKeyPackages),
        bound("MlsSafetyNumber", &App::mls, &MlsService::MlsSafetyNumber),
        bound("MlsCreateGroup", &App::mls, &MlsService::MlsCreateGroup),
        bound("MlsAddMembers", &App::mls, &MlsService::MlsAddMembers),
        bound("MlsRemoveMembers", &App::mls, &MlsService::MlsRemoveMembers),
        bound("MlsJoinGroup", &App::mls, &MlsService::MlsJoinGroup),
        bound("MlsDeleteGroup", &App::mls, &MlsService::MlsDeleteGroup),
        bound("MlsHasGroup", &App::mls, &MlsService::MlsHasGroup),
        bound("MlsGroupEpoch", &App::mls, &MlsService::MlsGroupEpoch),
        bound("MlsEncryptMessage", &App::mls, &MlsService::MlsEncryptMessage),
        bound("MlsProcessIncoming", &App::mls, &MlsService::MlsProcessIncoming),
        bound("MlsProcessIncomingBatch", &App::mls, &MlsService::MlsProcessIncomingBatch),
        bound("MlsClaimLegacyKeystore", &App::mls, &MlsService::MlsClaimLegacyKeystore),
        bound("MlsDeleteKeystoreNamespace", &App::mls, &MlsService::MlsDeleteKeystoreNamespace),
    };
}

}  // namespace tv::host::features
