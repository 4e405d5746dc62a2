// Secret tree: sender data key/nonce and, for every leaf, the handshake and
// application keys at the listed generations, read as a receiver would
// (generations skipped in between).
#include "mls/schedule/secret_tree.hpp"
#include "registry.hpp"
#include "suite_of.hpp"

namespace tv::mls::vectors {
namespace {

// Resolves the suite, checks the sender data key and nonce derived from a secret and a ciphertext,
// then compares the keys a single SecretTree yields for each leaf, kind and listed generation. The
// suite comes first because an unimplemented one must end the case as skipped before anything is
// derived. Any later error or mismatch returns at once.
Status check(const nlohmann::json& c) {
    TV_TRY(cs, suite_of(c));
    const auto& sd = c.at("sender_data");
    TV_TRY(sd_secret, hex_field(sd, "sender_data_secret"));
    TV_TRY(ct, hex_field(sd, "ciphertext"));
    TV_TRY(want_key, hex_field(sd, "key"));
    TV_TRY(want_nonce, hex_field(sd, "nonce"));
    TV_TRY(key, schedule::sender_data_key(**cs, *sd_secret, *ct));
    TV_TRY(nonce, schedule::sender_data_nonce(**cs, *sd_secret, *ct));
    TV_TRY_STATUS(expect_equal("sender_data.key", *key, *want_key));
    TV_TRY_STATUS(expect_equal("sender_data.nonce", *nonce, *want_nonce));

    TV_TRY(enc, hex_field(c, "encryption_secret"));
    const auto& leaves = c.at("leaves");
    // Sized from the leaves array itself, which keeps the loop's leaf indices in range.
    schedule::SecretTree st(**cs, *enc, static_cast<std::uint32_t>(leaves.size()));
    for (std::uint32_t leaf = 0; leaf < leaves.size(); ++leaf) {
        for (const auto& g : leaves[leaf]) {
            const auto gen = g.at("generation").get<std::uint32_t>();
            // The first element spells out std::pair and the second takes its type from it. The
            // prefixes are std::string so that + can build both field names and labels.
            for (auto [kind, prefix] : {std::pair{schedule::ContentKind::handshake, std::string("handshake")},
                                        {schedule::ContentKind::application, std::string("application")}}) {
                // Completes the label of a mismatch: leaf 2 at generation 15 reports
                // "handshake_key leaf 2 gen 15".
                const std::string at = " leaf " + std::to_string(leaf) + " gen " + std::to_string(gen);
                TV_TRY(k, st.key_for(leaf, kind, gen));
                TV_TRY(wk, hex_field(g, (prefix + "_key").c_str()));
                TV_TRY(wn, hex_field(g, (prefix + "_nonce").c_str()));
                TV_TRY_STATUS(expect_equal(prefix + "_key" + at, k->key, *wk));
                TV_TRY_STATUS(expect_equal(prefix + "_nonce" + at, k->nonce, *wn));
            }
        }
    }
    return {};
}

const bool registered = register_kind("secret-tree", &check);

}  // namespace
}  // namespace tv::mls::vectors
