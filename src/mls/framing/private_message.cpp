/*
 * Encrypts signed member content into a private message and opens it again. Protecting takes a key
 * from the caller's secret tree, seals body and authentication data with it, then seals the
 * sender's leaf, key generation and reuse guard under a second key derived from the finished
 * ciphertext. Opening runs the other way round: sender data, key lookup, content. Both directions
 * build nonces and associated data through the same helpers, so a change to one of those changes
 * what both sides compute.
 */
#include "mls/framing/private_message.hpp"

#include <algorithm>

#include "common/random.hpp"

namespace tv::mls::framing {

namespace {

// Also the length of the guard field in the encrypted sender data, so it is part of the wire
// format.
constexpr std::size_t kReuseGuardSize = 4;

// Content that is not application data, such as a commit, draws its keys from the handshake
// ratchet.
schedule::ContentKind kind_of(ContentType t) {
    return t == ContentType::application ? schedule::ContentKind::application : schedule::ContentKind::handshake;
}

// PrivateContentAAD
Result<Bytes> content_aad(ByteView group_id, std::uint64_t epoch, ContentType type, ByteView authenticated_data) {
    codec::Writer w(group_id.size() + authenticated_data.size() + 16);
    w.opaque(group_id);
    w.u64(epoch);
    w.u8(static_cast<std::uint8_t>(type));
    w.opaque(authenticated_data);
    return std::move(w).finish();
}

// SenderDataAAD
Result<Bytes> sender_data_aad(ByteView group_id, std::uint64_t epoch, ContentType type) {
    codec::Writer w(group_id.size() + 16);
    w.opaque(group_id);
    w.u64(epoch);
    w.u8(static_cast<std::uint8_t>(type));
    return std::move(w).finish();
}

// Changes just the first four bytes: a nonce starting 10 20 30 40 with guard 01 02 03 04 starts 11
// 22 33 44. The receiver repeats this on its own ratchet nonce, so the guard has to reach it in
// the sender data.
Bytes guarded_nonce(ByteView nonce, const std::uint8_t* reuse_guard) {
    Bytes n(nonce.begin(), nonce.end());
    for (std::size_t i = 0; i < kReuseGuardSize && i < n.size(); ++i) n[i] ^= reuse_guard[i];
    return n;
}

}  // namespace

Result<PrivateMessage> protect_private(const crypto::CipherSuite& cs, const AuthenticatedContent& ac,
                                       schedule::SecretTree& secret_tree, ByteView sender_data_secret,
                                       PrivateProtectOptions options) {
    const FramedContent& content = ac.content;
    if (ac.wire_format != WireFormat::private_message) return fail("mls: content was signed for another wire format");
    if (content.sender.sender_type != SenderType::member) return fail(kNotFromMember);
    const ContentType type = content.content_type();

    // PrivateMessageContent: body, auth, zero padding.
    codec::Writer pw;
    content.encode_body(pw);
    ac.auth.encode(pw, type);
    TV_TRY(encoded, std::move(pw).finish());
    Bytes plaintext = std::move(*encoded);
    // With pad_to 32, a 70-byte plaintext has remainder 6 and grows by 26 bytes to 96, while one
    // of 64 bytes stays as it is. The test for more than 1 also keeps a zero out of the modulo.
    if (options.pad_to > 1) {
        const std::size_t rem = plaintext.size() % options.pad_to;
        if (rem != 0) plaintext.resize(plaintext.size() + options.pad_to - rem, 0);
    }

    TV_TRY(aad, content_aad(content.group_id, content.epoch, type, content.authenticated_data));
    TV_TRY(key, secret_tree.next_key(content.sender.index, kind_of(type)));
    std::uint8_t reuse_guard[kReuseGuardSize];
    // If a key and generation were ever used twice, say after restoring old state, a fresh random
    // guard makes a repeated nonce unlikely.
    TV_TRY_STATUS(random_fill(reuse_guard));
    Bytes nonce = guarded_nonce(key->nonce, reuse_guard);
    auto ciphertext = cs.aead_seal(key->key, nonce, *aad, plaintext);
    // Both wipes come before the result check, so they also happen when sealing fails.
    secure_wipe(nonce);
    secure_wipe(plaintext);
    if (!ciphertext) return std::unexpected(ciphertext.error());

    // SenderData
    codec::Writer sw(12);
    sw.u32(content.sender.index);
    sw.u32(key->generation);
    sw.raw(ByteView(reuse_guard, kReuseGuardSize));
    TV_TRY(sd_aad, sender_data_aad(content.group_id, content.epoch, type));
    // Key and nonce depend on the content ciphertext, which is why the content must be sealed
    // first.
    TV_TRY(sd_key, schedule::sender_data_key(cs, sender_data_secret, *ciphertext));
    TV_TRY(sd_nonce, schedule::sender_data_nonce(cs, sender_data_secret, *ciphertext));
    TV_TRY(encrypted_sender_data, cs.aead_seal(*sd_key, *sd_nonce, *sd_aad, sw.bytes()));

    PrivateMessage msg;
    msg.group_id = content.group_id;
    msg.epoch = content.epoch;
    msg.content_type = type;
    msg.authenticated_data = content.authenticated_data;
    msg.encrypted_sender_data = std::move(*encrypted_sender_data);
    msg.ciphertext = std::move(*ciphertext);
    return msg;
}

Result<AuthenticatedContent> unprotect_private(const crypto::CipherSuite& cs, const PrivateMessage& msg,
                                               schedule::SecretTree& secret_tree, ByteView sender_data_secret) {
    // Sender data first: it names the leaf and generation of the content key.
    TV_TRY(sd_aad, sender_data_aad(msg.group_id, msg.epoch, msg.content_type));
    TV_TRY(sd_key, schedule::sender_data_key(cs, sender_data_secret, msg.ciphertext));
    TV_TRY(sd_nonce, schedule::sender_data_nonce(cs, sender_data_secret, msg.ciphertext));
    // The associated data comes from the unencrypted header fields, so a changed group id, epoch
    // or content type makes this step fail.
    auto sender_data = cs.aead_open(*sd_key, *sd_nonce, *sd_aad, msg.encrypted_sender_data);
    if (!sender_data) return fail(Error::prefixed("mls: sender data: ", sender_data.error()));

    std::uint32_t leaf = 0;
    std::uint32_t generation = 0;
    // A view into the decrypted sender data, which must stay alive until the nonce has been built
    // from it.
    ByteView reuse_guard;
    {
        codec::Reader r(*sender_data);
        r.u32(leaf);
        r.u32(generation);
        r.raw(kReuseGuardSize, reuse_guard);
        if (auto s = r.finish(); !s) return fail(Error::prefixed("mls: sender data: ", s.error()));
    }

    TV_TRY(key, secret_tree.key_for(leaf, kind_of(msg.content_type), generation));
    TV_TRY(aad, content_aad(msg.group_id, msg.epoch, msg.content_type, msg.authenticated_data));
    Bytes nonce = guarded_nonce(key->nonce, reuse_guard.data());
    auto plaintext = cs.aead_open(key->key, nonce, *aad, msg.ciphertext);
    secure_wipe(nonce);
    if (!plaintext) return fail(Error::prefixed("mls: private message content: ", plaintext.error()));

    AuthenticatedContent ac;
    ac.wire_format = WireFormat::private_message;
    ac.content.group_id = msg.group_id;
    ac.content.epoch = msg.epoch;
    ac.content.sender = Sender{SenderType::member, leaf};
    ac.content.authenticated_data = msg.authenticated_data;
    codec::Reader r(*plaintext);
    // The body carries no type of its own here; the type from the message header selects how it is
    // decoded.
    ac.content.decode_body(r, msg.content_type);
    ac.auth.decode(r, msg.content_type);
    // The order matters: the status is taken before the rest is read as padding, and the padding
    // is a view into the plaintext, so it must be tested before the wipe. Both error returns come
    // after the wipe.
    auto status = r.status();
    const ByteView padding = r.rest();
    const bool zero_padding = std::all_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b == 0; });
    secure_wipe(*plaintext);
    if (!status) return fail(Error::prefixed("mls: private message content: ", status.error()));
    if (!zero_padding) return fail(kBadPadding);
    return ac;
}

}  // namespace tv::mls::framing
