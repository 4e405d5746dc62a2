// Key schedule: a chain of epochs from the initial init secret, each
// checked for its GroupContext encoding and every derived secret.
#include "local_registry.hpp"
#include "mls/schedule/key_schedule.hpp"
#include "mls/schedule/local_group_context.hpp"

namespace tv::mls::vectors {
namespace {

// Checks a chain of key schedule epochs, where each epoch starts from the init secret that the one
// before it produced. check walks the epochs array and hands check_epoch a running init_secret by
// reference; check_epoch rebuilds the group context, derives the secrets, compares them with the
// file and then stores the new init secret for the next call. The epochs must therefore be run in
// file order, and the first mismatch ends the case.
Status check_epoch(const nlohmann::json& e, const Bytes& group_id, std::uint64_t epoch, Bytes& init_secret) {
    local::GroupContext gc;
    gc.group_id = group_id;
    gc.epoch = epoch;
    auto tree_hash = hex_field(e, "tree_hash");
    auto cth = hex_field(e, "confirmed_transcript_hash");
    auto commit = hex_field(e, "commit_secret");
    auto psk = hex_field(e, "psk_secret");
    if (!tree_hash || !cth || !commit || !psk) return fail("epoch inputs missing");
    gc.tree_hash = *tree_hash;
    gc.confirmed_transcript_hash = *cth;
    Bytes context = gc.encode();
    // The branch is entered both when the field cannot be read and when the bytes differ, so the
    // return tells the two apart. On a mismatch expect_eq runs a second time to produce the
    // message.
    if (auto want = hex_field(e, "group_context"); !want || !expect_eq("group_context", context, *want)) {
        return want ? expect_eq("group_context", context, *want) : fail(want.error());
    }
    auto s = schedule::derive_epoch(init_secret, *commit, *psk, context);
    const std::pair<const char*, const Bytes*> outputs[] = {
        {"joiner_secret", &s.joiner_secret},         {"welcome_secret", &s.welcome_secret},
        {"init_secret", &s.init_secret},             {"sender_data_secret", &s.sender_data_secret},
        {"encryption_secret", &s.encryption_secret}, {"exporter_secret", &s.exporter_secret},
        {"epoch_authenticator", &s.epoch_authenticator}, {"external_secret", &s.external_secret},
        {"confirmation_key", &s.confirmation_key},   {"membership_key", &s.membership_key},
        {"resumption_psk", &s.resumption_psk},
    };
    // Each name in the table serves as both the JSON field to read and the label in the error, so
    // renaming an entry breaks the lookup. The pointers refer into s, which must outlive this
    // loop.
    for (auto [name, got] : outputs) {
        auto want = hex_field(e, name);
        if (!want) return fail(want.error());
        if (auto r = expect_eq(name, *got, *want); !r) return r;
    }
    // The loop has already matched s.welcome_secret to the file, so this compares the standalone
    // function with derive_epoch.
    if (auto r = expect_eq("welcome_secret (joiner path)", schedule::welcome_secret(s.joiner_secret, *psk),
                           s.welcome_secret);
        !r) {
        return r;
    }
    auto ext = schedule::external_key_pair(s.external_secret);
    auto want_pub = hex_field(e, "external_pub");
    if (!ext || !want_pub) return fail("external key pair");
    if (auto r = expect_eq("external_pub", ext->pub, *want_pub); !r) return r;

    const auto& ex = e.at("exporter");
    // The generator exports under the label's text as written in the file
    // (its hex digits), not under the decoded bytes.
    const std::string label = ex.at("label").get<std::string>();
    auto ctx = hex_field(ex, "context");
    auto secret = hex_field(ex, "secret");
    auto length = uint_field(ex, "length");
    if (!ctx || !secret || !length) return fail("exporter fields missing");
    if (auto r = expect_eq("exporter.secret", schedule::export_secret(s.exporter_secret, as_bytes(label), *ctx, *length),
                           *secret);
        !r) {
        return r;
    }
    // Stored last, so a failed epoch leaves the caller's value as it was.
    init_secret = s.init_secret;
    return {};
}

Status check(const nlohmann::json& c) {
    auto group_id = hex_field(c, "group_id");
    auto init = hex_field(c, "initial_init_secret");
    if (!group_id || !init) return fail("group inputs missing");
    Bytes init_secret = *init;
    // Epoch numbers are not read from the file: they are positions in the array, starting at 0.
    // The third element is encoded with epoch 2 and its errors are prefixed "epoch 2: ".
    std::uint64_t epoch = 0;
    for (const auto& e : c.at("epochs")) {
        if (auto r = check_epoch(e, *group_id, epoch, init_secret); !r) {
            return fail(Error::prefixed("epoch " + std::to_string(epoch) + ": ", r.error()));
        }
        ++epoch;
    }
    return {};
}

const bool registered = register_kind("key-schedule", &check);

}  // namespace
}  // namespace tv::mls::vectors
