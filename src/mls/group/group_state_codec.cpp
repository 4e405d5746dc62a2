/*
 * Writes a member's group state into separate record bodies and rebuilds a group from them.
 * Encoding works out the size of secret-bearing records before filling them. Decoding reads the
 * records in a fixed order because later checks lean on earlier results: the context gives the
 * cipher suite and hash size, the tree bounds leaves and nodes, and the config limits how many
 * epochs and keys may be kept. Fields are read in the order they were written, so both directions
 * must change together. A bad record makes decoding fail with that record's label, and no group is
 * returned.
 */
#include "mls/group/group_state_codec.hpp"

#include <string>
#include <vector>

#include "mls/codec/errors.hpp"
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"

namespace tv::mls::group {
namespace {

// Every field of GroupConfig is in the MlsGroupJoinConfig record; a field
// added there must be added to the record too (and this size updated).
static_assert(sizeof(GroupConfig) == 28, "GroupConfig changed: update the MlsGroupJoinConfig record");

// Size prefix of a stored field, at most: keeps reserve() estimates simple.
constexpr std::size_t kPrefix = 4;

// The enum value indexes the label table, so the two must stay in the same order.
std::string label_prefix(GroupRecord rec) {
    std::string p(kGroupRecordLabels[static_cast<std::size_t>(rec)]);
    p.append(": ");
    return p;
}

// Writes one record with `fill`, into a buffer reserved up front: a buffer
// that grows would leave copies of the secrets it held in freed memory.
template <class F>
Status write_record(GroupRecordBodies& out, GroupRecord rec, std::size_t reserve, F&& fill) {
    codec::Writer w(reserve);
    fill(w);
    // Writing errors surface here, which is why the fill callbacks do not check each write. A
    // failed record leaves its slot in the output untouched, but records written before it stay
    // there, so the output is complete only if the whole encode succeeds.
    auto bytes = std::move(w).finish();
    if (!bytes) return fail(Error::prefixed(label_prefix(rec), std::move(bytes.error())));
    out[rec] = std::move(*bytes);
    return {};
}

// Reads one record with `read` (false on failure), which must use all of it.
template <class F>
Status read_record(const GroupRecordBodies& in, GroupRecord rec, F&& read) {
    codec::Reader r(in[rec]);
    // If the callback reports failure without putting an error on the reader, a general one is set
    // so that finish() cannot succeed. An error already there is kept, as it is more specific.
    if (!read(r) && r.ok()) r.fail(Error(codec::kBadValue));
    if (auto s = r.finish(); !s) return fail(Error::prefixed(label_prefix(rec), std::move(s.error())));
    return {};
}

bool read_bool(codec::Reader& r, bool& v) {
    std::uint8_t b = 0;
    if (!r.u8(b)) return false;
    // Refusing values above 1 gives each flag a single valid encoding.
    if (b > 1) return r.fail(Error(codec::kBadValue));
    v = b == 1;
    return true;
}

// A secret of exactly `size` bytes, or (when `may_be_empty`) none.
bool read_secret(codec::Reader& r, Secret& out, std::size_t size, bool may_be_empty = false) {
    Bytes b;
    if (!r.opaque(b)) return false;
    if (b.size() != size && !(may_be_empty && b.empty())) {
        // A field of the wrong length may still hold secret bytes, so it is cleared before the
        // error is returned.
        secure_wipe(b);
        return r.fail(Error(codec::kBadValue));
    }
    out = Secret(std::move(b));
    return true;
}

// The secrets of the epoch a member goes on using, in stored order. The
// joiner, welcome and encryption secrets are gone once the epoch started.
template <class Secrets, class F>
void for_each_kept_secret(Secrets& s, F&& visit) {
    // This order is the stored format: encoding and decoding both walk this list, the first over
    // const secrets and the second over mutable ones. Moving, adding or dropping a line makes
    // existing records unreadable or, worse, assigns secrets to the wrong fields.
    visit(s.sender_data_secret);
    visit(s.exporter_secret);
    visit(s.external_secret);
    visit(s.confirmation_key);
    visit(s.membership_key);
    visit(s.resumption_psk);
    visit(s.epoch_authenticator);
    visit(s.init_secret);
}

}  // namespace

// The signing key, the cached proposals and a pending commit are not written, so a decoded group
// starts without them.
Status GroupStateCodec::encode(const Group& g, GroupRecordBodies& out) {
    const std::size_t nh = g.cs_->hash_size();

    TV_TRY_STATUS(write_record(out, GroupRecord::state, 2, [&](codec::Writer& w) {
        // The format number comes first so that decoding can refuse an unknown layout before it
        // interprets anything else.
        w.u8(kGroupStateFormat);
        w.u8(g.active_ ? 1 : 0);
    }));
    // Five 32-bit numbers and two one-byte flags make 22 bytes. The struct itself takes 28,
    // because each flag is padded to four bytes in memory.
    TV_TRY_STATUS(write_record(out, GroupRecord::config, 22, [&](codec::Writer& w) {
        const GroupConfig& c = g.config_;
        w.u32(c.ratchet_limits.max_skipped);
        w.u32(c.ratchet_limits.max_forward);
        w.u32(c.resumption_epochs);
        w.u8(c.ciphertext_only ? 1 : 0);
        w.u32(c.padding_block);
        w.u32(c.max_past_epochs);
        w.u8(c.ratchet_tree_extension ? 1 : 0);
    }));
    // Context and tree are public data, so their buffers may start at 0 and grow without leaving
    // secrets behind.
    TV_TRY_STATUS(write_record(out, GroupRecord::context, 0, [&](codec::Writer& w) { g.context_.encode(w); }));
    TV_TRY_STATUS(write_record(out, GroupRecord::tree, 0, [&](codec::Writer& w) { g.tree_.to_message().encode(w); }));
    TV_TRY_STATUS(write_record(out, GroupRecord::interim_transcript_hash, kPrefix + nh,
                                   [&](codec::Writer& w) { w.opaque(g.interim_transcript_hash_); }));
    TV_TRY_STATUS(
        write_record(out, GroupRecord::own_leaf, 4, [&](codec::Writer& w) { w.u32(g.keys_.own_leaf()); }));

    std::size_t secrets_size = 0;
    // Eight secrets of 32 bytes, for example, reserve 8 * (4 + 32) = 288 bytes.
    for_each_kept_secret(g.secrets_, [&](const Secret& s) { secrets_size += kPrefix + s.size(); });
    TV_TRY_STATUS(write_record(out, GroupRecord::epoch_secrets, secrets_size, [&](codec::Writer& w) {
        for_each_kept_secret(g.secrets_, [&](const Secret& s) { w.opaque(s.view()); });
    }));

    // The public part of each past epoch first, so that the record's buffer
    // can be sized once for everything.
    std::vector<Bytes> past_heads;
    // One byte for the presence flag of the current secret tree, a prefix for the list of past
    // epochs, and the bound of the tree itself if there is one.
    std::size_t message_secrets_size = 1 + kPrefix + (g.secret_tree_ ? g.secret_tree_->encoded_size_bound() : 0);
    for (const Group::PastEpoch& p : g.past_epochs_) {
        codec::Writer head;
        p.context.encode(head);
        // Blank leaves get an empty entry too, so the length of this list is the leaf count of
        // that epoch, which decoding needs for the epoch's secret tree.
        head.vector([&](codec::Writer& v) {
            for (const Bytes& key : p.signature_keys) v.opaque(key);
        });
        TV_TRY(bytes, std::move(head).finish());
        message_secrets_size += bytes->size() + kPrefix + p.sender_data_secret.size() + p.secret_tree.encoded_size_bound();
        past_heads.push_back(std::move(*bytes));
    }
    TV_TRY_STATUS(write_record(out, GroupRecord::message_secrets, message_secrets_size, [&](codec::Writer& w) {
        w.optional(g.secret_tree_, [](codec::Writer& o, const schedule::SecretTree& t) { t.encode(o); });
        w.vector([&](codec::Writer& v) {
            // Heads were collected in the order of the past epochs, so index i means the same
            // epoch in both. A head already contains its own length prefixes and is therefore
            // copied raw.
            for (std::size_t i = 0; i < past_heads.size(); ++i) {
                const Group::PastEpoch& p = g.past_epochs_[i];
                v.raw(past_heads[i]);
                v.opaque(p.sender_data_secret.view());
                p.secret_tree.encode(v);
            }
        });
    }));

    std::size_t keys_size = kPrefix;
    // Each entry is a four-byte node index, a prefix and the key: three 32-byte keys give 4 + 3 *
    // 40 = 124 bytes.
    for (const auto& [n, k] : g.keys_.all()) keys_size += 4 + kPrefix + k.size();
    TV_TRY_STATUS(write_record(out, GroupRecord::epoch_key_pairs, keys_size, [&](codec::Writer& w) {
        w.vector([&](codec::Writer& v) {
            // Decoding insists on ascending node indices, so the iteration order of all() matters
            // here.
            for (const auto& [n, k] : g.keys_.all()) {
                v.u32(n);
                v.opaque(k.view());
            }
        });
    }));

    std::size_t psks_size = kPrefix;
    for (const auto& [epoch, psk] : g.resumption_psks_) psks_size += 8 + kPrefix + psk.size();
    return write_record(out, GroupRecord::resumption_psk, psks_size, [&](codec::Writer& w) {
        w.vector([&](codec::Writer& v) {
            // The map iterates by ascending epoch, which decoding requires.
            for (const auto& [epoch, psk] : g.resumption_psks_) {
                v.u64(epoch);
                v.opaque(psk.view());
            }
        });
    });
}

Result<Group> GroupStateCodec::decode(const GroupRecordBodies& in) {
    bool active = false;
    // Read first because the checks on the own leaf, the secret tree and the past epochs depend on
    // whether the member is active.
    TV_TRY_STATUS(read_record(in, GroupRecord::state, [&](codec::Reader& r) {
        std::uint8_t format = 0;
        if (!r.u8(format)) return false;
        if (format != kGroupStateFormat) return r.fail(Error(codec::kBadValue));
        return read_bool(r, active);
    }));

    GroupConfig config;
    TV_TRY_STATUS(read_record(in, GroupRecord::config, [&](codec::Reader& r) {
        return r.u32(config.ratchet_limits.max_skipped) && r.u32(config.ratchet_limits.max_forward) &&
               r.u32(config.resumption_epochs) && read_bool(r, config.ciphertext_only) &&
               r.u32(config.padding_block) && r.u32(config.max_past_epochs) &&
               read_bool(r, config.ratchet_tree_extension);
    }));

    GroupContext context;
    TV_TRY_STATUS(read_record(in, GroupRecord::context, [&](codec::Reader& r) { return context.decode(r); }));
    // The group stores the address of this suite, not a copy, so the suite must outlive the group.
    const crypto::CipherSuite* cs = crypto::cipher_suite(context.cipher_suite);
    if (cs == nullptr) return fail(label_prefix(GroupRecord::context) + "cipher suite not supported");
    const std::size_t nh = cs->hash_size();

    mls::RatchetTree tree_message;
    TV_TRY_STATUS(read_record(in, GroupRecord::tree, [&](codec::Reader& r) { return tree_message.decode(r); }));
    auto tree = tree::RatchetTree::from_message(std::move(tree_message));
    if (!tree) return fail(Error::prefixed(label_prefix(GroupRecord::tree), std::move(tree.error())));

    Bytes interim;
    TV_TRY_STATUS(read_record(in, GroupRecord::interim_transcript_hash, [&](codec::Reader& r) {
        return r.opaque(interim) && (interim.size() == nh || r.fail(Error(codec::kBadValue)));
    }));

    tree::LeafIndex own_leaf = 0;
    TV_TRY_STATUS(read_record(in, GroupRecord::own_leaf, [&](codec::Reader& r) {
        if (!r.u32(own_leaf)) return false;
        // An active member's leaf is in the tree; a removed one's may be blank.
        if (own_leaf >= tree->n_leaves() || (active && !tree->leaf(own_leaf))) return r.fail(Error(codec::kBadValue));
        return true;
    }));

    Group g(*cs, tree::PathPrivateKeys(own_leaf));
    g.active_ = active;
    g.config_ = config;

    TV_TRY_STATUS(read_record(in, GroupRecord::epoch_secrets, [&](codec::Reader& r) {
        bool ok = true;
        // After a failure the walk continues but reads nothing more, because ok short-circuits. An
        // empty secret is accepted here, unlike in the past epochs and resumption PSKs below.
        for_each_kept_secret(g.secrets_, [&](Secret& s) { ok = ok && read_secret(r, s, nh, true); });
        return ok;
    }));

    TV_TRY_STATUS(read_record(in, GroupRecord::message_secrets, [&](codec::Reader& r) {
        std::uint8_t present = 0;
        // This is the presence byte that w.optional() wrote. It is read by hand because decoding
        // the tree also needs the suite, leaf count and ratchet limits.
        if (!r.u8(present)) return false;
        // Only a member who was removed has no secret tree left.
        if (present > 1 || (present == 1) != active) return r.fail(Error(codec::kBadValue));
        if (present == 1) {
            auto t = schedule::SecretTree::decode(*cs, r, tree->n_leaves(), config.ratchet_limits);
            if (!t) return r.fail(std::move(t.error()));
            g.secret_tree_.emplace(std::move(*t));
        }
        return r.vector_each([&](codec::Reader& v) {
            GroupContext past;
            std::vector<Bytes> signature_keys;
            Secret sender_data_secret;
            if (!past.decode(v) || !v.vector_each([&](codec::Reader& k) {
                    signature_keys.emplace_back();
                    return k.opaque(signature_keys.back());
                })) {
                return false;
            }
            if (!read_secret(v, sender_data_secret, nh)) return false;
            // Past epochs of this group, oldest first, no more than kept.
            const std::uint64_t after = g.past_epochs_.empty() ? 0 : g.past_epochs_.back().context.epoch + 1;
            // An inactive member may have no past epochs at all, so one entry is enough to fail.
            // The count is tested before the new entry is added: with a maximum of 2, the third is
            // refused.
            if (!active || past.group_id != context.group_id || past.cipher_suite != context.cipher_suite ||
                past.epoch < after || past.epoch >= context.epoch || signature_keys.empty() ||
                g.past_epochs_.size() >= config.max_past_epochs) {
                return v.fail(Error(codec::kBadValue));
            }
            // The tree may have had another size in that epoch, so the leaf count comes from the
            // stored key list and not from the current tree. It has to be taken before the list is
            // moved below.
            const auto n_leaves = static_cast<std::uint32_t>(signature_keys.size());
            auto t = schedule::SecretTree::decode(*cs, v, n_leaves, config.ratchet_limits);
            if (!t) return v.fail(std::move(t.error()));
            g.past_epochs_.push_back(
                Group::PastEpoch{std::move(past), std::move(signature_keys), std::move(sender_data_secret), std::move(*t)});
            return true;
        });
    }));

    TV_TRY_STATUS(read_record(in, GroupRecord::epoch_key_pairs, [&](codec::Reader& r) {
        // Optional rather than starting at 0, so that node 0 is accepted as the first entry.
        std::optional<tree::NodeIndex> last;
        return r.vector_each([&](codec::Reader& v) {
            tree::NodeIndex n = 0;
            Bytes key;
            if (!v.u32(n) || !v.opaque(key)) return false;
            Secret priv(std::move(key));
            // Ascending, each node once, and only nodes the tree holds.
            if ((last && n <= *last) || n >= tree->width() || tree->blank(n) || priv.empty()) {
                return v.fail(Error(codec::kBadValue));
            }
            last = n;
            g.keys_.set(n, std::move(priv));
            return true;
        });
    }));

    TV_TRY_STATUS(read_record(in, GroupRecord::resumption_psk, [&](codec::Reader& r) {
        std::optional<std::uint64_t> last;
        return r.vector_each([&](codec::Reader& v) {
            std::uint64_t epoch = 0;
            Secret psk;
            if (!v.u64(epoch) || !read_secret(v, psk, nh)) return false;
            // Unlike a past epoch, a PSK may belong to the current epoch itself. With
            // resumption_epochs at 4, a fifth entry is refused.
            if ((last && epoch <= *last) || epoch > context.epoch ||
                g.resumption_psks_.size() >= config.resumption_epochs) {
                return v.fail(Error(codec::kBadValue));
            }
            last = epoch;
            g.resumption_psks_.emplace(epoch, std::move(psk));
            return true;
        });
    }));

    // Context and tree move into the group last, since the record checks above still read the
    // local copies.
    g.context_ = std::move(context);
    g.tree_ = std::move(*tree);
    g.interim_transcript_hash_ = std::move(interim);
    return g;
}

}  // namespace tv::mls::group
