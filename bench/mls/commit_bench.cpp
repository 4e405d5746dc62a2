// What a commit costs beside the public-key work it cannot avoid, in
// process, with the agent's group settings (ciphertext only, no padding,
// the tree in the Welcome). For groups of 2, 100 and 1000 members (made by
// one bulk add with a path, so the creator's path is set and every other
// parent blank), CPU time of this thread, medians of alternating runs:
//
//   commit   the creator commits adding one member, with an update path
//   floor    the HPKE seals that commit needs (one to each node of its
//            copath resolutions: X25519 key generation, DH, the HPKE key
//            schedule and AES-128-GCM), written with direct OpenSSL calls
//            fetched and set up once, not with our HPKE
//   process  a member processes that commit
//   protect  protect + unprotect of a 1 KiB application message
//
// and the ratio commit / floor, the figure to keep near 1.
//
//   build/release/bench/mls/mls_commit_bench [runs] [sizes...]
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "agent/group_steps.hpp"
#include "bench_client.hpp"
#include "mls/crypto/cipher_suite.hpp"
#include "mls/group/group.hpp"
#include "mls/group/group_store.hpp"
#include "mls/storage.hpp"

namespace {

using namespace tv::mls;
using tv::Bytes;
using tv::ByteView;

double cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using tv::mls::bench::Client;
using tv::mls::bench::die;
using tv::mls::bench::must;
using tv::mls::bench::suite;

// ---- The floor: HPKE base-mode seals with direct OpenSSL calls ----------

struct MacFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM (RFC 9180), with
// every algorithm fetched and every reusable context made once.
class FloorSealer {
public:
    FloorSealer() {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        hmac_.reset(EVP_MAC_CTX_new(mac));
        EVP_MAC_free(mac);
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        EVP_MAC_CTX_set_params(hmac_.get(), params);
        keygen_.reset(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
        EVP_PKEY_keygen_init(keygen_.get());
        aes_ = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
        gcm_.reset(EVP_CIPHER_CTX_new());
    }
    ~FloorSealer() { EVP_CIPHER_free(aes_); }

    // The info hash of the key schedule, the same for every seal of a commit.
    void set_info(ByteView info) {
        psk_id_hash_ = labeled_extract(kHpkeSuite, {}, "psk_id_hash", {});
        info_hash_ = labeled_extract(kHpkeSuite, {}, "info_hash", info);
    }

    void seal(ByteView recipient_public, ByteView plaintext) {
        // Encap: fresh ephemeral key, DH with the recipient, the KEM's
        // ExtractAndExpand over the DH value and both public keys.
        EVP_PKEY* eph_raw = nullptr;
        EVP_PKEY_keygen(keygen_.get(), &eph_raw);
        std::unique_ptr<EVP_PKEY, PkeyFree> eph(eph_raw);
        std::uint8_t enc[32];
        std::size_t enc_len = sizeof enc;
        EVP_PKEY_get_raw_public_key(eph.get(), enc, &enc_len);
        std::unique_ptr<EVP_PKEY, PkeyFree> peer(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, recipient_public.data(), recipient_public.size()));
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> dh(EVP_PKEY_CTX_new_from_pkey(nullptr, eph.get(), nullptr));
        EVP_PKEY_derive_init(dh.get());
        EVP_PKEY_derive_set_peer(dh.get(), peer.get());
        std::uint8_t shared_dh[32];
        std::size_t dh_len = sizeof shared_dh;
        EVP_PKEY_derive(dh.get(), shared_dh, &dh_len);
        Bytes kem_context(enc, enc + 32);
        kem_context.insert(kem_context.end(), recipient_public.begin(), recipient_public.end());
        const Bytes eae_prk = labeled_extract(kKemSuite, {}, "eae_prk", ByteView(shared_dh, 32));
        const Bytes shared_secret = labeled_expand(kKemSuite, eae_prk, "shared_secret", kem_context, 32);

        // The key schedule (base mode) and one AEAD seal.
        Bytes context{0};
        context.insert(context.end(), psk_id_hash_.begin(), psk_id_hash_.end());
        context.insert(context.end(), info_hash_.begin(), info_hash_.end());
        const Bytes secret = labeled_extract(kHpkeSuite, shared_secret, "secret", {});
        const Bytes key = labeled_expand(kHpkeSuite, secret, "key", context, 16);
        const Bytes nonce = labeled_expand(kHpkeSuite, secret, "base_nonce", context, 12);
        Bytes out(plaintext.size() + 16);
        int len = 0;
        EVP_EncryptInit_ex2(gcm_.get(), aes_, key.data(), nonce.data(), nullptr);
        EVP_EncryptUpdate(gcm_.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size()));
        EVP_EncryptFinal_ex(gcm_.get(), out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(gcm_.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size());
        sink_ ^= out[0];
    }

    int sink() const { return sink_; }

private:
    static constexpr std::uint8_t kKemSuite[] = {'K', 'E', 'M', 0x00, 0x20};
    static constexpr std::uint8_t kHpkeSuite[] = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x01};

    Bytes hmac(ByteView key, ByteView data) {
        static const std::uint8_t kEmpty = 0;
        EVP_MAC_init(hmac_.get(), key.empty() ? &kEmpty : key.data(), key.size(), nullptr);
        EVP_MAC_update(hmac_.get(), data.data(), data.size());
        Bytes out(32);
        std::size_t len = 0;
        EVP_MAC_final(hmac_.get(), out.data(), &len, out.size());
        return out;
    }
    Bytes labeled_extract(ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm) {
        Bytes in = tv::to_bytes("HPKE-v1");
        in.insert(in.end(), suite_id.begin(), suite_id.end());
        in.insert(in.end(), label.begin(), label.end());
        in.insert(in.end(), ikm.begin(), ikm.end());
        return hmac(salt, in);
    }
    // Outputs of at most one hash length: one HMAC block.
    Bytes labeled_expand(ByteView suite_id, ByteView prk, std::string_view label, ByteView info, std::size_t n) {
        Bytes in{static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        const Bytes version = tv::to_bytes("HPKE-v1");
        in.insert(in.end(), version.begin(), version.end());
        in.insert(in.end(), suite_id.begin(), suite_id.end());
        in.insert(in.end(), label.begin(), label.end());
        in.insert(in.end(), info.begin(), info.end());
        in.push_back(1);
        Bytes out = hmac(prk, in);
        out.resize(n);
        return out;
    }

    std::unique_ptr<EVP_MAC_CTX, MacFree> hmac_;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> keygen_;
    EVP_CIPHER* aes_ = nullptr;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> gcm_;
    Bytes psk_id_hash_, info_hash_;
    int sink_ = 0;
};

// The encryption keys a commit by `me` seals its path secrets to: every
// node of the resolution of its filtered copath (members added by the same
// commit are not among them, and none is in this tree yet).
std::vector<Bytes> seal_recipients(const tree::RatchetTree& t, tree::LeafIndex me) {
    std::vector<Bytes> keys;
    for (tree::NodeIndex c : t.filtered_copath(me)) {
        for (tree::NodeIndex n : t.resolution(c)) {
            const ByteView k = t.encryption_key(n);
            keys.emplace_back(k.begin(), k.end());
        }
    }
    return keys;
}

// ---- One group size ------------------------------------------------------

struct Figures {
    double commit, floor, process, protect;
    std::size_t seals;
};

Figures measure(int members, int runs) {
    const auto config = tv::agent::agent_group_config();
    std::vector<Client> clients;
    clients.reserve(static_cast<std::size_t>(members) + 1);
    for (int i = 0; i <= members; ++i) clients.emplace_back(i);
    const Client& creator_client = clients[0];
    auto creator = must(group::Group::create(suite(), tv::to_bytes("bench-group"), creator_client.kp.leaf_node,
                                             creator_client.enc.private_key, creator_client.sig.private_key, {},
                                             config),
                        "create");
    std::vector<KeyPackage> bulk;
    for (int i = 1; i < members; ++i) bulk.push_back(clients[static_cast<std::size_t>(i)].kp);
    auto added = must(creator.commit(bulk, {}), "bulk add");
    if (auto s = creator.merge_pending_commit(); !s) die("merge", s.error());

    // The receiving member, kept in storage so each run starts from it.
    const Client& member = clients[1];
    const group::JoinKeys keys{member.kp, member.init.private_key, member.enc.private_key, member.sig.private_key};
    auto receiver = must(group::Group::join(suite(), std::get<Welcome>(added.welcome->message), keys, {}, nullptr, config),
                         "join");
    MemoryStorage stored;
    if (auto s = group::save_group(stored, receiver); !s) die("save", s.error());

    // The commit every process run handles.
    const KeyPackage& newcomer = clients[static_cast<std::size_t>(members)].kp;
    auto one = must(creator.commit({&newcomer, 1}, {}), "commit");
    creator.discard_pending_commit();

    const auto recipients = seal_recipients(creator.tree(), creator.own_leaf());
    FloorSealer floor;
    // EncryptContext: the label and the provisional group context.
    const Bytes info(160, 0x33);
    const Bytes path_secret(32, 0x5a);

    std::vector<double> commit_us, floor_us, process_us, protect_us;
    const Bytes kib(1024, 0x61);
    for (int r = 0; r < runs; ++r) {
        double t0 = cpu_us();
        auto c = creator.commit({&newcomer, 1}, {});
        commit_us.push_back(cpu_us() - t0);
        if (!c) die("commit", c.error());
        creator.discard_pending_commit();

        t0 = cpu_us();
        floor.set_info(info);
        for (const Bytes& k : recipients) floor.seal(k, path_secret);
        floor_us.push_back(cpu_us() - t0);

        auto fresh = must(group::load_group(stored, receiver.context().group_id), "load");
        t0 = cpu_us();
        auto p = fresh->process(one.commit);
        process_us.push_back(cpu_us() - t0);
        if (!p) die("process", p.error());

        t0 = cpu_us();
        auto m = creator.protect_application(kib);
        if (!m) die("protect", m.error());
        auto got = receiver.process(*m);
        protect_us.push_back(cpu_us() - t0);
        if (!got || got->application_data.size() != kib.size()) die("unprotect", got ? tv::Error("size") : got.error());
    }
    if (floor.sink() == 256) std::printf(" ");
    return {median(commit_us) / 1e3, median(floor_us) / 1e3, median(process_us) / 1e3, median(protect_us) / 1e3,
            recipients.size()};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {2, 100, 1000};
    std::printf("suite 1, the agent's group settings; CPU ms of this thread, medians of %d alternating runs\n", runs);
    std::printf("%8s %7s %10s %10s %8s %10s %10s\n", "members", "seals", "commit", "floor", "ratio", "process",
                "protect");
    for (int n : sizes) {
        const Figures f = measure(n, runs);
        std::printf("%8d %7zu %10.3f %10.3f %8.3f %10.3f %10.3f\n", n, f.seals, f.commit, f.floor, f.commit / f.floor,
                    f.process, f.protect);
        std::fflush(stdout);
    }
    return 0;
}
