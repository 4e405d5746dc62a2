/*
 * Turns leaf nodes, parent nodes, update paths and tree proposals into their wire encoding and
 * back. Decoders fill a caller's object field by field and return false at the first failed read,
 * so the object may then be half filled and must be discarded. Larger messages build on smaller
 * ones: an update path and the add and update proposals go through the leaf node decoder. Parts
 * that the tree does not interpret are copied as raw bytes and written back unchanged.
 */
#include "mls/tree/local_nodes.hpp"

#include "mls/codec/errors.hpp"

namespace tv::mls::local {
namespace {

// Copies the bytes a read step consumed.
template <class F>
bool capture(codec::Reader& r, Bytes& out, F&& read) {
    // The offset is taken before the read step runs, because the consumed bytes also cover the
    // fields read earlier. If the read step fails, out keeps its old contents.
    const std::size_t start = r.position();
    if (!read()) return false;
    ByteView all = r.consumed();
    // With start at 70 and 76 bytes consumed after the read, bytes 70 to 75 are copied. The copy
    // includes type fields and length prefixes, which is why encode_content writes these parts
    // with raw and not opaque.
    out.assign(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
    return true;
}

// Moves the reader past one length-prefixed field; the view is dropped because capture takes the
// bytes from the reader itself.
bool skip_opaque(codec::Reader& r) {
    ByteView v;
    return r.opaque(v);
}

// Walks over a credential only to find where it ends. The layout after the type is known just for
// types 1 and 2, so another type has no findable end and fails the decode.
bool read_credential(codec::Reader& r) {
    std::uint16_t type = 0;
    if (!r.u16(type)) return false;
    switch (type) {
        case 1:  // basic: opaque identity<V>
            return skip_opaque(r);
        case 2:  // x509: Certificate certificates<V>
            return skip_opaque(r);
        default:
            return r.fail(Error(codec::kBadValue));
    }
}

}  // namespace

// Writes the part shared by the signed form and the wire form, so the two cannot drift apart.
// Field order must match decode. Only the fields chosen by source are written, so leftover
// lifetime or parent_hash values in the object never reach the output.
void LeafNode::encode_content(codec::Writer& w) const {
    w.opaque(encryption_key);
    w.opaque(signature_key);
    w.raw(credential);
    w.raw(capabilities);
    w.u8(static_cast<std::uint8_t>(source));
    switch (source) {
        case LeafNodeSource::key_package:
            w.u64(not_before);
            w.u64(not_after);
            break;
        case LeafNodeSource::update:
            break;
        case LeafNodeSource::commit:
            w.opaque(parent_hash);
            break;
    }
    w.opaque(extensions);
}

Result<Bytes> LeafNode::to_be_signed(ByteView group_id, std::uint32_t leaf_index) const {
    codec::Writer w(256);
    encode_content(w);
    // A key package leaf is made before it belongs to a group, so its signature covers no group or
    // position. The other two sources bind both, and the signature does not carry over to another
    // leaf index.
    if (source != LeafNodeSource::key_package) {
        w.opaque(group_id);
        w.u32(leaf_index);
    }
    return std::move(w).finish();
}

void LeafNode::encode(codec::Writer& w) const {
    encode_content(w);
    w.opaque(signature);
}

bool LeafNode::decode(codec::Reader& r, LeafNode& out) {
    std::uint8_t source = 0;
    if (!r.opaque(out.encryption_key) || !r.opaque(out.signature_key)) return false;
    if (!capture(r, out.credential, [&] { return read_credential(r); })) return false;
    if (!capture(r, out.capabilities, [&] {
            // Capabilities are five length-prefixed lists in a row; all five are stepped over
            // inside one capture, so they are stored as a single run of bytes.
            for (int i = 0; i < 5; ++i) {
                if (!skip_opaque(r)) return false;
            }
            return true;
        })) {
        return false;
    }
    if (!r.u8(source)) return false;
    switch (source) {
        case 1:
            if (!r.u64(out.not_before) || !r.u64(out.not_after)) return false;
            break;
        case 2:
            break;
        case 3:
            if (!r.opaque(out.parent_hash)) return false;
            break;
        default:
            return r.fail(Error(codec::kBadValue));
    }
    // The cast comes after the switch, so out.source only takes one of the three named values, and
    // encode_content always has a matching case.
    out.source = static_cast<LeafNodeSource>(source);
    return r.opaque(out.extensions) && r.opaque(out.signature);
}

void ParentNode::encode(codec::Writer& w) const {
    w.opaque(encryption_key);
    w.opaque(parent_hash);
    w.vector([&](codec::Writer& v) {
        for (std::uint32_t l : unmerged_leaves) v.u32(l);
    });
}

bool ParentNode::decode(codec::Reader& r, ParentNode& out) {
    if (!r.opaque(out.encryption_key) || !r.opaque(out.parent_hash)) return false;
    // Elements are appended below, so entries from an earlier use of out must go first or they
    // would trip the order check.
    out.unmerged_leaves.clear();
    return r.vector_each([&](codec::Reader& v) {
        std::uint32_t l = 0;
        if (!v.u32(l)) return false;
        // Sorted without repeats, so membership tests can rely on order.
        if (!out.unmerged_leaves.empty() && l <= out.unmerged_leaves.back()) return v.fail(Error(codec::kBadValue));
        out.unmerged_leaves.push_back(l);
        return true;
    });
}

void UpdatePath::encode(codec::Writer& w) const {
    leaf_node.encode(w);
    w.vector([&](codec::Writer& v) {
        for (const auto& n : nodes) {
            v.opaque(n.encryption_key);
            // Each node nests its own vector of ciphertexts, whose size prefix is separate from
            // that of the outer vector.
            v.vector([&](codec::Writer& c) {
                for (const auto& ct : n.encrypted_path_secret) {
                    c.opaque(ct.kem_output);
                    c.opaque(ct.ciphertext);
                }
            });
        }
    });
}

bool UpdatePath::decode(codec::Reader& r, UpdatePath& out) {
    if (!LeafNode::decode(r, out.leaf_node)) return false;
    out.nodes.clear();
    return r.vector_each([&](codec::Reader& v) {
        // A fresh node per element keeps ciphertexts of one node from leaking into the next; it
        // joins out.nodes only once it has been read whole.
        UpdatePathNode n;
        if (!v.opaque(n.encryption_key)) return false;
        if (!v.vector_each([&](codec::Reader& c) {
                HpkeCiphertext ct;
                if (!c.opaque(ct.kem_output) || !c.opaque(ct.ciphertext)) return false;
                n.encrypted_path_secret.push_back(std::move(ct));
                return true;
            })) {
            return false;
        }
        out.nodes.push_back(std::move(n));
        return true;
    });
}

bool TreeProposal::decode(codec::Reader& r, TreeProposal& out) {
    std::uint16_t type = 0;
    if (!r.u16(type)) return false;
    switch (type) {
        case 1: {  // Add { KeyPackage }
            std::uint16_t version = 0, suite = 0;
            // These KeyPackage fields are read to move the reader up to and past the leaf node,
            // then dropped. Skipping the last two would leave the reader inside the proposal.
            ByteView init_key, extensions, signature;
            if (!r.u16(version) || !r.u16(suite) || !r.opaque(init_key)) return false;
            if (!LeafNode::decode(r, out.leaf_node)) return false;
            if (!r.opaque(extensions) || !r.opaque(signature)) return false;
            break;
        }
        case 2:
            if (!LeafNode::decode(r, out.leaf_node)) return false;
            break;
        case 3:
            if (!r.u32(out.removed)) return false;
            break;
        default:
            return r.fail(Error(codec::kBadValue));
    }
    // Set last, after the switch has limited type to 1, 2 or 3. For a remove only removed is
    // filled, and leaf_node stays as it was.
    out.type = static_cast<TreeProposal::Type>(type);
    return true;
}

}  // namespace tv::mls::local
