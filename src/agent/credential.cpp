/*
 * Builds the serialized credential in one buffer: a two-byte big-endian type, a length prefix of
 * one, two or four bytes, then the device id's bytes as given. A length too large for the prefix
 * ends the build before any id byte is appended.
 */
#include "agent/credential.hpp"

namespace tv::agent {

Status append_mls_varint_length(Bytes& out, std::uint64_t length) {
    // The top two bits of the first byte give the prefix size: 00 one byte,
    // 01 two bytes, 10 four bytes.
    if (length < 64) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length < 16384) {
        // Big-endian, with 0x40 marking the two-byte form: length 300 (0x012C) gives 0x41 0x2C.
        out.push_back(static_cast<std::uint8_t>(0x40 | (length >> 8)));
        out.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= kMaxVarintLength) {
        out.push_back(static_cast<std::uint8_t>(0x80 | (length >> 24)));
        out.push_back(static_cast<std::uint8_t>(length >> 16));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        return fail("length " + std::to_string(length) + " does not fit a variable-length vector");
    }
    return {};
}

Result<Bytes> basic_credential(std::string_view device_id) {
    Bytes out;
    // Four is the longest prefix, so the appends below need no reallocation.
    out.reserve(2 + 4 + device_id.size());
    out.push_back(static_cast<std::uint8_t>(kCredentialTypeBasic >> 8));
    out.push_back(static_cast<std::uint8_t>(kCredentialTypeBasic & 0xFF));
    TV_TRY_STATUS(append_mls_varint_length(out, device_id.size()));
    out.insert(out.end(), device_id.begin(), device_id.end());
    return out;
}

}  // namespace tv::agent
