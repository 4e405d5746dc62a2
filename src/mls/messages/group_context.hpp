/*
 * Holds the state that identifies a group at one epoch, with field-by-field equality and an
 * encoding that GroupInfo embeds at the start of its signed content.
 */
#pragma once
// GroupContext (RFC 9420 section 8.1).
#include "mls/messages/extension.hpp"

namespace tv::mls {

struct GroupContext {
    ProtocolVersion version = ProtocolVersion::mls10;
    CipherSuiteId cipher_suite = 0;
    Bytes group_id;
    std::uint64_t epoch = 0;
    Bytes tree_hash;
    Bytes confirmed_transcript_hash;
    ExtensionList extensions;

    void encode(codec::Writer& w) const;
    bool decode(codec::Reader& r);
    bool operator==(const GroupContext&) const = default;
};

}  // namespace tv::mls
