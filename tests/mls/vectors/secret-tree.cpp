// Secret tree: sender data key/nonce and, for every leaf, the handshake and
// application keys at the listed generations, read as a receiver would
// (generations skipped in between).
#include "local_registry.hpp"
#include "mls/schedule/secret_tree.hpp"

namespace tv::mls::vectors {
namespace {

// Checks the sender data key and nonce first, then walks the leaves and compares the key and nonce
// for both content kinds at each listed generation. One SecretTree serves the whole case, so its
// requests run in file order, leaf by leaf. The first mismatch ends the case and is returned as
// its status.
Status check(const nlohmann::json& c) {
    const auto& sd = c.at("sender_data");
    auto sd_secret = hex_field(sd, "sender_data_secret");
    auto ct = hex_field(sd, "ciphertext");
    auto key = hex_field(sd, "key");
    auto nonce = hex_field(sd, "nonce");
    auto enc = hex_field(c, "encryption_secret");
    // The dereferences below rely on this single test of all five results.
    if (!sd_secret || !ct || !key || !nonce || !enc) return fail("fields missing");
    if (auto r = expect_eq("sender_data.key", schedule::sender_data_key(*sd_secret, *ct), *key); !r) return r;
    if (auto r = expect_eq("sender_data.nonce", schedule::sender_data_nonce(*sd_secret, *ct), *nonce); !r) return r;

    const auto& leaves = c.at("leaves");
    // The outer array's length sets the number of leaves, so each index used in the loop lies
    // within the tree.
    schedule::SecretTree st(*enc, static_cast<std::uint32_t>(leaves.size()));
    for (std::uint32_t leaf = 0; leaf < leaves.size(); ++leaf) {
        for (const auto& g : leaves[leaf]) {
            const auto gen = g.at("generation").get<std::uint32_t>();
            // Pairs each content kind with the prefix of its JSON fields: "handshake" leads to
            // handshake_key and handshake_nonce.
            for (auto [kind, prefix] : {std::pair{schedule::ContentKind::handshake, "handshake"},
                                        {schedule::ContentKind::application, "application"}}) {
                // Asked once per kind and generation; key and nonce are both compared from this
                // one result.
                auto k = st.key_for(leaf, kind, gen);
                if (!k) return fail(Error::prefixed("leaf " + std::to_string(leaf) + ": ", k.error()));
                const std::string at = " leaf " + std::to_string(leaf) + " gen " + std::to_string(gen);
                auto want_key = hex_field(g, std::string(prefix) + "_key");
                auto want_nonce = hex_field(g, std::string(prefix) + "_nonce");
                if (!want_key || !want_nonce) return fail("generation fields missing");
                // prefix is a plain character pointer here, so one operand must be a std::string
                // for + to join the text.
                if (auto r = expect_eq(prefix + std::string("_key") + at, k->key, *want_key); !r) return r;
                if (auto r = expect_eq(prefix + std::string("_nonce") + at, k->nonce, *want_nonce); !r) return r;
            }
        }
    }
    return {};
}

const bool registered = register_kind("secret-tree", &check);

}  // namespace
}  // namespace tv::mls::vectors
