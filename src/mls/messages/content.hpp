#pragma once
// The framing objects (RFC 9420 section 6): Sender, FramedContent,
// FramedContentAuthData, AuthenticatedContent, PublicMessage and
// PrivateMessage. Signing, MACs and encryption live in the framing layer;
// these are the wire objects only.
#include <optional>
#include <variant>

#include "mls/messages/commit.hpp"
#include "mls/messages/group_context.hpp"
#include "mls/messages/proposal.hpp"

namespace tv::mls {

enum class SenderType : std::uint8_t { member = 1, external = 2, new_member_proposal = 3, new_member_commit = 4 };

struct Sender {
    SenderType sender_type = SenderType::member;
    std::uint32_t index = 0;  // leaf_index (member) or sender_index (external)

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const Sender&) const = default;
};

struct FramedContent {
    Bytes group_id;
    std::uint64_t epoch = 0;
    Sender sender;
    Bytes authenticated_data;
    // application_data, proposal or commit
    std::variant<Bytes, Proposal, Commit> content;

    ContentType content_type() const { return static_cast<ContentType>(content.index() + 1); }

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const FramedContent&) const = default;
    // Only the content body (the select of PrivateMessageContent).
    void encode_body(codec::Writer& w) const;
    bool decode_body(codec::Reader& r, ContentType type);
};

struct FramedContentAuthData {
    Bytes signature;
    Bytes confirmation_tag;  // MAC, commits only

    void encode(codec::Writer& w, ContentType type) const;
    bool decode(codec::Reader& r, ContentType type);
    bool operator==(const FramedContentAuthData&) const = default;
};

struct AuthenticatedContent {
    WireFormat wire_format = WireFormat::public_message;
    FramedContent content;
    FramedContentAuthData auth;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const AuthenticatedContent&) const = default;
};

struct PublicMessage {
    FramedContent content;
    FramedContentAuthData auth;
    Bytes membership_tag;  // MAC, member senders only

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const PublicMessage&) const = default;
};

struct PrivateMessage {
    Bytes group_id;
    std::uint64_t epoch = 0;
    ContentType content_type = ContentType::application;
    Bytes authenticated_data;
    Bytes encrypted_sender_data;
    Bytes ciphertext;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const PrivateMessage&) const = default;
};

bool decode_content_type(codec::Reader& r, ContentType& t);
bool decode_wire_format(codec::Reader& r, WireFormat& f);

}  // namespace tv::mls
