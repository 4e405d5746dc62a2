/*
 * Finds the key for each pre-shared key ID and combines them into one secret through
 * schedule::psk_secret. External IDs are matched by their bytes, the others by epoch in the
 * resumption map, and one missing key fails the whole call.
 */
#include "mls/group/psk_source.hpp"

#include <algorithm>

#include "mls/schedule/psk_secret.hpp"

namespace tv::mls::group {

Result<Secret> psk_secret_for(const crypto::CipherSuite& cs, std::span<const PreSharedKeyID> ids,
                              std::span<const ExternalPsk> external, ByteView group_id,
                              const std::map<std::uint64_t, Secret>& resumption) {
    // Filled in the order of ids, because the combined secret depends on that order.
    std::vector<schedule::PskInput> inputs;
    inputs.reserve(ids.size());
    for (const auto& id : ids) {
        if (id.psktype == PskType::external) {
            auto it = std::find_if(external.begin(), external.end(), [&](const ExternalPsk& e) {
                return e.id == id.psk_id;
            });
            if (it == external.end()) return fail(kPskMissing);
            inputs.push_back({id, it->psk});
            continue;
        }
        // Only application resumption PSKs of this very group are known here;
        // reinit and branch need state from another group.
        const bool same_group = std::equal(id.psk_group_id.begin(), id.psk_group_id.end(), group_id.begin(),
                                           group_id.end());
        // With epochs 7 and 8 in the map, an ID for epoch 6 ends in kPskMissing, and so does epoch
        // 7 with another group ID.
        auto it = resumption.find(id.psk_epoch);
        if (id.usage != ResumptionPskUsage::application || !same_group || it == resumption.end()) {
            return fail(kPskMissing);
        }
        inputs.push_back({id, it->second.view()});
    }
    return schedule::psk_secret(cs, inputs);
}

}  // namespace tv::mls::group
