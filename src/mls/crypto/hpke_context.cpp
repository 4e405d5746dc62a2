/*
 * Encrypts and decrypts a run of messages under one key, deriving a separate nonce for each from
 * the base nonce and a counter. seal() and open() both advance seq_, so two ends stay in step only
 * if messages are opened in the order they were sealed.
 */
#include "mls/crypto/hpke.hpp"

#include "mls/crypto/hpke_labels.hpp"

namespace tv::mls::crypto {

HpkeContext::HpkeContext(const CipherSuite& suite, Bytes key, Bytes base_nonce, Bytes exporter_secret)
    : suite_(&suite), key_(std::move(key)), base_nonce_(std::move(base_nonce)),
      exporter_secret_(std::move(exporter_secret)) {}

// seq_ must travel with the key, since restarting at 0 would repeat nonces.
HpkeContext::HpkeContext(HpkeContext&& o) noexcept
    : suite_(o.suite_), key_(std::move(o.key_)), base_nonce_(std::move(o.base_nonce_)),
      exporter_secret_(std::move(o.exporter_secret_)), seq_(o.seq_) {}

HpkeContext::~HpkeContext() {
    secure_wipe(key_);
    secure_wipe(base_nonce_);
    secure_wipe(exporter_secret_);
}

Result<Bytes> HpkeContext::nonce() const {
    // base_nonce XOR I2OSP(seq, Nn); the sequence number may not wrap.
    if (seq_ == UINT64_MAX) return fail("hpke: message limit reached");
    Bytes n = base_nonce_;
    std::uint64_t s = seq_;
    // Works from the last byte backwards: for seq 0x0102 the last byte is XORed with 0x02 and the
    // one before it with 0x01.
    for (std::size_t i = n.size(); i > 0 && s != 0; --i, s >>= 8) n[i - 1] ^= static_cast<std::uint8_t>(s);
    return n;
}

Result<Bytes> HpkeContext::seal(ByteView aad, ByteView plaintext) {
    auto n = nonce();
    if (!n) return n;
    auto ct = suite_->aead_seal(key_, *n, aad, plaintext);
    if (ct) ++seq_;
    return ct;
}

Result<Bytes> HpkeContext::open(ByteView aad, ByteView ciphertext) {
    auto n = nonce();
    if (!n) return n;
    auto pt = suite_->aead_open(key_, *n, aad, ciphertext);
    // A ciphertext that fails to open leaves the counter alone, so the genuine message can still
    // be opened with this nonce.
    if (pt) ++seq_;
    return pt;
}

Result<Bytes> HpkeContext::export_secret(ByteView exporter_context, std::size_t length) const {
    return hpke_labeled_expand(*suite_, hpke_suite_id(*suite_), exporter_secret_, "sec", exporter_context, length);
}

}  // namespace tv::mls::crypto
