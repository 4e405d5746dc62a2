#pragma once
// One stateful operation's working set, and the preamble every group
// operation shares, run in one fixed order and each step only when asked
// for: the ciphersuite gate, the keystore unpacked from prev_state, the
// signer, the group, and the check that this device's leaf in the group
// carries the signer's key. An operation that fails anywhere returns no
// state, so nothing it changed in the keystore outlives the run.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "agent/signer.hpp"
#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/group/group.hpp"
#include "mls/storage.hpp"

namespace tv::agent {

struct Preamble {
    std::optional<std::int64_t> ciphersuite{};  // refused unless it is the one we speak
    std::optional<ByteView> signer{};           // the signing key to find, by its public key
    std::optional<ByteView> group_id{};         // the group to load; kGroupNotFound when absent
    bool own_leaf = false;                      // the group's own leaf must carry the signer's key

    // What an operation that signs as this device needs: the suite and the signer.
    template <class Request>
    static Preamble signing(const Request& r) {
        return {.ciphersuite = r.ciphersuite, .signer = r.signature_public_key};
    }
    // What an operation that sends into a group needs: all of it.
    template <class Request>
    static Preamble sending(const Request& r) {
        return {.ciphersuite = r.ciphersuite, .signer = r.signature_public_key, .group_id = r.group_id,
                .own_leaf = true};
    }
};

class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();  // wipes the keystore and the blob it came from: they hold private keys

    // Runs the preamble's steps; `prev_state` is taken over and wiped.
    Status open(std::optional<Bytes> prev_state, const Preamble& steps);

    mls::MemoryStorage& keystore() { return keystore_; }
    const SignerKeyPair& signer() const { return *signer_; }
    mls::group::Group& group() { return *group_; }

    // Commits the removals and additions with an update path, signed by the
    // signer, and merges the commit at once (this device's commits never
    // wait for an answer), then stores the group. A failed commit is an MLS
    // error behind `step`.
    Result<mls::group::CommitOutput> commit(std::span<const mls::KeyPackage> adds,
                                            std::span<const mls::tree::LeafIndex> removes, std::string_view step);
    // Writes the group back into the keystore after it changed.
    Status store_group();
    // The keystore packed as the new state blob.
    Bytes save() const;

private:
    Bytes loaded_;  // the blob the keystore was loaded from, which its unread values still are
    mls::MemoryStorage keystore_;
    std::optional<SignerKeyPair> signer_;
    std::optional<mls::group::Group> group_;
};

// The group with this id: kGroupNotFound when absent, a keystore error
// ("load group: ...") when its records do not read.
Result<mls::group::Group> load_group(const mls::Storage& keystore, ByteView group_id);

// An MLS error ("own leaf missing") or kLeafKeyMismatch unless this
// device's leaf in the group carries `signature_public_key`.
Status check_own_leaf(const mls::group::Group& group, ByteView signature_public_key);

}  // namespace tv::agent
