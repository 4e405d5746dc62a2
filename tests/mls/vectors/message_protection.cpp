// "message-protection": the given public and private messages unprotect to
// the given proposal, commit and application data under the epoch's keys,
// and our own protection of those values unprotects again (RFC 9420 section
// 6). Application data may not be protected as a public message.
#include "mls/crypto/cipher_suite.hpp"
#include "mls/framing/content_auth.hpp"
#include "mls/framing/private_message.hpp"
#include "mls/framing/public_message.hpp"
#include "mls/messages/mls_message.hpp"
#include "registry.hpp"
#include "suite_of.hpp"

namespace tv::mls::vectors {
namespace {

// Checks message framing in both directions for three content types under the keys of one epoch.
// setup gathers the keys and group context, and check passes them to check_kind once per type.
// check_kind opens the given messages through open_public and open_private, builds its own message
// from the same raw body, protects it, sends it through the wire encoding and opens it again.
// Altered copies must be refused. The Setup is shared read-only, and secret trees are built afresh
// where needed, so the three runs do not affect each other.
constexpr std::uint32_t kSenderLeaf = 1;
// Sizes the secret tree. It must be greater than kSenderLeaf, since leaf 1 exists only in a tree
// of at least two leaves.
constexpr std::uint32_t kMembers = 2;

// Holds the inputs that all three content types share. The byte strings are owned here, while cs
// is a borrowed pointer to the suite that suite_of found.
struct Setup {
    const crypto::CipherSuite* cs;
    GroupContext context;
    Bytes signature_priv, signature_pub, encryption_secret, sender_data_secret, membership_key;
};

Result<Setup> setup(const nlohmann::json& c) {
    Setup s;
    TV_TRY(suite, suite_of(c));
    s.cs = *suite;
    s.context.cipher_suite = s.cs->id();
    TV_TRY(group_id, hex_field(c, "group_id"));
    TV_TRY(tree_hash, hex_field(c, "tree_hash"));
    TV_TRY(cth, hex_field(c, "confirmed_transcript_hash"));
    s.context.group_id = std::move(*group_id);
    s.context.epoch = c.at("epoch").get<std::uint64_t>();
    s.context.tree_hash = std::move(*tree_hash);
    s.context.confirmed_transcript_hash = std::move(*cth);
    TV_TRY(sp, hex_field(c, "signature_priv"));
    TV_TRY(spub, hex_field(c, "signature_pub"));
    TV_TRY(es, hex_field(c, "encryption_secret"));
    TV_TRY(sds, hex_field(c, "sender_data_secret"));
    TV_TRY(mk, hex_field(c, "membership_key"));
    s.signature_priv = std::move(*sp);
    s.signature_pub = std::move(*spub);
    s.encryption_secret = std::move(*es);
    s.sender_data_secret = std::move(*sds);
    s.membership_key = std::move(*mk);
    return s;
}

// Decodes a hex field as a full MLSMessage and insists on the wire format. Callers rely on that
// check when they take the matching alternative out of the message variant with std::get.
Result<MLSMessage> message_field(const nlohmann::json& c, const char* name, WireFormat format) {
    TV_TRY(bytes, hex_field(c, name));
    auto m = decode_from_bytes<MLSMessage>(*bytes);
    if (!m) return fail(Error::prefixed(std::string(name) + ": ", m.error()));
    if (m->wire_format() != format) return fail(std::string(name) + ": wrong wire format");
    return m;
}

// The encoded body (proposal, commit or application data) of a content.
Result<Bytes> body_bytes(const FramedContent& content) {
    // Application data is returned bare because the vector's field holds it that way. Its MLS
    // encoding would put a length header in front, so five bytes of data would become six and
    // never match.
    if (const auto* data = std::get_if<Bytes>(&content.content)) return *data;
    codec::Writer w;
    content.encode_body(w);
    return std::move(w).finish();
}

// Two separate proofs are needed: unprotect_public checks the membership tag with the shared key,
// and verify_content then checks the sender's signature. An error from either is passed on.
Result<AuthenticatedContent> open_public(const Setup& s, const PublicMessage& msg) {
    TV_TRY(ac, framing::unprotect_public(*s.cs, msg, s.membership_key, s.context));
    TV_TRY_STATUS(framing::verify_content(*s.cs, *ac, s.signature_pub, s.context));
    return ac;
}

Result<AuthenticatedContent> open_private(const Setup& s, const PrivateMessage& msg) {
    // A secret tree gives up its keys as messages use them, so each call starts with a new one.
    // The same message, or an altered copy of it, can then be tried again without an earlier call
    // having spent its key.
    schedule::SecretTree tree(*s.cs, s.encryption_secret, kMembers);
    TV_TRY(ac, framing::unprotect_private(*s.cs, msg, tree, s.sender_data_secret));
    // signature_pub belongs to this one leaf, so the sender is checked before its signature is.
    if (ac->content.sender.index != kSenderLeaf) return fail("private message from the wrong leaf");
    TV_TRY_STATUS(framing::verify_content(*s.cs, *ac, s.signature_pub, s.context));
    return ac;
}

// Checks one of proposal / commit / application.
Status check_kind(const Setup& s, const nlohmann::json& c, const std::string& kind, ContentType type) {
    TV_TRY(raw, hex_field(c, kind.c_str()));
    FramedContent own;
    own.group_id = s.context.group_id;
    own.epoch = s.context.epoch;
    own.sender = Sender{SenderType::member, kSenderLeaf};
    Bytes confirmation_tag;

    // Application data has no public vector, so in that case own keeps empty authenticated data
    // and the confirmation tag stays empty.
    if (type != ContentType::application) {
        TV_TRY(pub, message_field(c, (kind + "_pub").c_str(), WireFormat::public_message));
        TV_TRY(ac, open_public(s, std::get<PublicMessage>(pub->message)));
        if (ac->content.content_type() != type) return fail(kind + "_pub: wrong content type");
        TV_TRY(body, body_bytes(ac->content));
        TV_TRY_STATUS(expect_equal(kind + "_pub content", *body, *raw));
        // Our message reuses the vector's authenticated data; a commit's
        // confirmation tag cannot be recomputed here, so it is carried over.
        own.authenticated_data = ac->content.authenticated_data;
        confirmation_tag = ac->auth.confirmation_tag;
    }
    if (type == ContentType::application) {
        own.content = *raw;  // the data itself, not its encoding
    } else {
        codec::Reader r(*raw);
        // The outcome of decode_body is read through r.finish(), so own must not be used before
        // that check.
        own.decode_body(r, type);
        if (auto st = r.finish(); !st) return fail(Error::prefixed(kind + ": ", st.error()));
    }

    {
        TV_TRY(ac, framing::sign_content(*s.cs, WireFormat::public_message, own, s.signature_priv, s.context));
        // Set after signing because sign_content creates ac, and before protect_public, which
        // consumes it.
        ac->auth.confirmation_tag = confirmation_tag;
        auto pub = framing::protect_public(*s.cs, std::move(*ac), s.membership_key, s.context);
        if (type == ContentType::application) {
            // Signing has already succeeded, so the refusal must come from protect_public itself.
            if (pub) return fail("application data was protected as a public message");
        } else {
            if (!pub) return fail(Error::prefixed("protect public " + kind + ": ", pub.error()));
            // Through the wire and back.
            TV_TRY(wire, encode_to_bytes(MLSMessage{ProtocolVersion::mls10, *pub}));
            TV_TRY(back, decode_from_bytes<MLSMessage>(*wire));
            TV_TRY(opened, open_public(s, std::get<PublicMessage>(back->message)));
            TV_TRY(body, body_bytes(opened->content));
            TV_TRY_STATUS(expect_equal("own public " + kind, *body, *raw));
            PublicMessage forged = std::get<PublicMessage>(back->message);
            forged.content.authenticated_data.push_back(0);
            // Calls unprotect_public directly, not open_public, so that a failing signature check
            // cannot hide a membership tag that let the extra byte through.
            if (framing::unprotect_public(*s.cs, forged, s.membership_key, s.context))
                return fail("altered public " + kind + " passed the membership tag");
        }
    }

    {
        TV_TRY(priv, message_field(c, (kind + "_priv").c_str(), WireFormat::private_message));
        TV_TRY(ac, open_private(s, std::get<PrivateMessage>(priv->message)));
        if (ac->content.content_type() != type) return fail(kind + "_priv: wrong content type");
        TV_TRY(body, body_bytes(ac->content));
        TV_TRY_STATUS(expect_equal(kind + "_priv content", *body, *raw));
    }
    {
        // The content is signed anew because the signature covers both the authenticated data and
        // the wire format; the public signature would not verify here.
        own.authenticated_data = to_bytes("private");
        TV_TRY(ac, framing::sign_content(*s.cs, WireFormat::private_message, own, s.signature_priv, s.context));
        ac->auth.confirmation_tag = confirmation_tag;
        // Sender and receiver each get their own tree from the same encryption_secret. They reach
        // the same keys, yet sealing does not use up what open_private needs.
        schedule::SecretTree sender_tree(*s.cs, s.encryption_secret, kMembers);
        TV_TRY(msg, framing::protect_private(*s.cs, *ac, sender_tree, s.sender_data_secret));
        TV_TRY(wire, encode_to_bytes(MLSMessage{ProtocolVersion::mls10, *msg}));
        TV_TRY(back, decode_from_bytes<MLSMessage>(*wire));
        const auto& received = std::get<PrivateMessage>(back->message);
        TV_TRY(opened, open_private(s, received));
        // Stricter than the body comparison used above: the sender, the authenticated data, the
        // signature and the confirmation tag must survive as well.
        if (opened->content != ac->content || opened->auth != ac->auth)
            return fail("own private " + kind + " did not unprotect to what was sent");
        PrivateMessage forged = received;
        forged.authenticated_data.push_back(0);
        // The authenticated data is readable in the message but bound into its encryption, so one
        // added byte must make opening fail. The fresh tree in open_private rules out a spent key
        // as the cause.
        if (open_private(s, forged)) return fail("altered private " + kind + " was accepted");
    }
    return {};
}

// Each kind string is also the stem of the JSON field names: "commit" leads to commit, commit_pub
// and commit_priv.
Status check(const nlohmann::json& c) {
    TV_TRY(s, setup(c));
    TV_TRY_STATUS(check_kind(*s, c, "proposal", ContentType::proposal));
    TV_TRY_STATUS(check_kind(*s, c, "commit", ContentType::commit));
    TV_TRY_STATUS(check_kind(*s, c, "application", ContentType::application));
    return {};
}

// Registers the check during start-up; the string is the kind to give on the command line.
const bool registered = register_kind("message-protection", check);

}  // namespace
}  // namespace tv::mls::vectors
