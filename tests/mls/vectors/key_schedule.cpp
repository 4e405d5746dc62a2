// Key schedule: a chain of epochs from the initial init secret, each
// checked for its GroupContext encoding and every derived secret.
#include "mls/schedule/key_schedule.hpp"
#include "mls/messages/group_context.hpp"
#include "registry.hpp"
#include "suite_of.hpp"

namespace tv::mls::vectors {
namespace {

// Checks a chain of key schedule epochs for a given cipher suite, with the init secret as the
// state passed from one epoch to the next. check picks the suite and walks the epochs array; for
// each element check_epoch encodes the group context, derives the epoch from it and compares the
// outputs with the file. It then repeats parts of the derivation from the joiner secret, and tests
// the external key pair and the exporter. The epochs depend on each other, so they must run in
// file order.
Status check_epoch(const crypto::CipherSuite& cs, const nlohmann::json& e, const Bytes& group_id,
                   std::uint64_t epoch, Bytes& init_secret) {
    GroupContext gc;
    gc.cipher_suite = cs.id();
    gc.group_id = group_id;
    gc.epoch = epoch;
    TV_TRY(tree_hash, hex_field(e, "tree_hash"));
    TV_TRY(cth, hex_field(e, "confirmed_transcript_hash"));
    TV_TRY(commit, hex_field(e, "commit_secret"));
    TV_TRY(psk, hex_field(e, "psk_secret"));
    gc.tree_hash = *tree_hash;
    gc.confirmed_transcript_hash = *cth;
    TV_TRY(context, encode_to_bytes(gc));
    TV_TRY(want_context, hex_field(e, "group_context"));
    TV_TRY_STATUS(expect_equal("group_context", *context, *want_context));

    // This takes our own encoding of the context, which the comparison above has just shown to
    // equal the file's. A wrong encoding is thus reported as such and not as a wrong secret.
    TV_TRY(s, schedule::derive_epoch(cs, init_secret, *commit, *psk, *context));
    const std::pair<const char*, const Secret*> outputs[] = {
        {"joiner_secret", &s->joiner_secret},         {"welcome_secret", &s->welcome_secret},
        {"init_secret", &s->init_secret},             {"sender_data_secret", &s->sender_data_secret},
        {"encryption_secret", &s->encryption_secret}, {"exporter_secret", &s->exporter_secret},
        {"epoch_authenticator", &s->epoch_authenticator}, {"external_secret", &s->external_secret},
        {"confirmation_key", &s->confirmation_key},   {"membership_key", &s->membership_key},
        {"resumption_psk", &s->resumption_psk},
    };
    // The names are both JSON keys and error labels, and the pointers refer into s, so s has to
    // stay alive and unmoved until the loop ends.
    for (auto [name, got] : outputs) {
        TV_TRY(want, hex_field(e, name));
        TV_TRY_STATUS(expect_equal(name, *got, *want));
    }
    // A joiner starting from the joiner secret reaches the same epoch.
    TV_TRY(joined, schedule::derive_epoch_from_joiner(cs, s->joiner_secret, *psk, *context));
    TV_TRY_STATUS(expect_equal("epoch_authenticator (joiner)", joined->epoch_authenticator, s->epoch_authenticator));
    // Welcome handling needs this secret before the group context is known, hence a function that
    // takes no context. It must agree with the full derivation.
    TV_TRY(welcome, schedule::welcome_secret(cs, s->joiner_secret, *psk));
    TV_TRY_STATUS(expect_equal("welcome_secret (joiner)", *welcome, s->welcome_secret));

    TV_TRY(ext, schedule::external_key_pair(cs, s->external_secret));
    // The public key is still compared below, so wipe must leave public_key intact.
    ext->wipe();
    TV_TRY(want_pub, hex_field(e, "external_pub"));
    TV_TRY_STATUS(expect_equal("external_pub", ext->public_key, *want_pub));

    const auto& ex = e.at("exporter");
    // The generator exports under the label's text as written in the file
    // (its hex digits), not under the decoded bytes.
    const std::string label = ex.at("label").get<std::string>();
    TV_TRY(ctx, hex_field(ex, "context"));
    TV_TRY(want_export, hex_field(ex, "secret"));
    TV_TRY(exported, schedule::export_secret(cs, s->exporter_secret, as_bytes(label), *ctx,
                                             ex.at("length").get<std::uint16_t>()));
    TV_TRY_STATUS(expect_equal("exporter.secret", *exported, *want_export));
    // The Secret is copied out through its view into the caller's plain Bytes. Doing this last
    // keeps the old value in place through the derivation and on any early return.
    init_secret.assign(s->init_secret.view().begin(), s->init_secret.view().end());
    return {};
}

Status check(const nlohmann::json& c) {
    TV_TRY(cs, suite_of(c));
    TV_TRY(group_id, hex_field(c, "group_id"));
    TV_TRY(init_secret, hex_field(c, "initial_init_secret"));
    std::uint64_t epoch = 0;
    for (const auto& e : c.at("epochs")) {
        // init_secret is passed as the value held by the result above, so each call updates it in
        // place for the next one.
        if (auto r = check_epoch(**cs, e, *group_id, epoch, *init_secret); !r) {
            return fail(Error::prefixed("epoch " + std::to_string(epoch) + ": ", r.error()));
        }
        ++epoch;
    }
    return {};
}

const bool registered = register_kind("key-schedule", &check);

}  // namespace
}  // namespace tv::mls::vectors
