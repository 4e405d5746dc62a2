// PSK secret over lists of external PSKs (including the empty list).
#include <vector>

#include "local_registry.hpp"
#include "mls/schedule/psk_secret.hpp"

namespace tv::mls::vectors {
namespace {

Status check(const nlohmann::json& c) {
    std::vector<schedule::PskId> ids;
    std::vector<Bytes> keys;
    for (const auto& p : c.at("psks")) {
        auto id = hex_field(p, "psk_id");
        auto psk = hex_field(p, "psk");
        auto nonce = hex_field(p, "psk_nonce");
        if (!id || !psk || !nonce) return fail("psk fields missing");
        schedule::PskId pid;
        pid.psk_id = *id;
        pid.psk_nonce = *nonce;
        ids.push_back(std::move(pid));
        keys.push_back(*psk);
    }
    std::vector<schedule::PskInput> inputs;
    for (std::size_t i = 0; i < ids.size(); ++i) inputs.push_back({ids[i], keys[i]});
    auto want = hex_field(c, "psk_secret");
    if (!want) return fail(want.error());
    return expect_eq("psk_secret", schedule::psk_secret(inputs), *want);
}

const bool registered = register_kind("psk_secret", &check);

}  // namespace
}  // namespace tv::mls::vectors
