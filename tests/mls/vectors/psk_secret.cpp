// PSK secret over lists of external PSKs (including the empty list).
#include <vector>

#include "mls/schedule/psk_secret.hpp"
#include "registry.hpp"
#include "suite_of.hpp"

namespace tv::mls::vectors {
namespace {

// Collects the id, nonce and key of each listed PSK, derives the combined secret under the case's
// suite and compares it with the expected one. Entries keep their order from the file, because
// each PSK's position enters the derivation.
Status check(const nlohmann::json& c) {
    TV_TRY(cs, suite_of(c));
    std::vector<PreSharedKeyID> ids;
    std::vector<Bytes> keys;
    for (const auto& p : c.at("psks")) {
        TV_TRY(id, hex_field(p, "psk_id"));
        TV_TRY(psk, hex_field(p, "psk"));
        TV_TRY(nonce, hex_field(p, "psk_nonce"));
        PreSharedKeyID pid;
        pid.psk_id = std::move(*id);
        pid.psk_nonce = std::move(*nonce);
        ids.push_back(std::move(pid));
        keys.push_back(std::move(*psk));
    }
    // Filled only after ids and keys have stopped growing, so no reallocation can move the
    // elements it is built from.
    std::vector<schedule::PskInput> inputs;
    for (std::size_t i = 0; i < ids.size(); ++i) inputs.push_back({ids[i], keys[i]});
    TV_TRY(want, hex_field(c, "psk_secret"));
    TV_TRY(got, schedule::psk_secret(**cs, inputs));
    return expect_equal("psk_secret", *got, *want);
}

const bool registered = register_kind("psk_secret", &check);

}  // namespace
}  // namespace tv::mls::vectors
