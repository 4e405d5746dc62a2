/*
 * Provides the non-template wire helpers shared by the message objects: a strict version check and
 * length-prefixed lists of 16-bit integers.
 */
#include "mls/messages/wire.hpp"

namespace tv::mls {

bool decode_version(codec::Reader& r, ProtocolVersion& v) {
    std::uint16_t raw = 0;
    if (!r.u16(raw)) return false;
    // Checked before the cast, so v stays unchanged when the version is rejected.
    if (raw != static_cast<std::uint16_t>(ProtocolVersion::mls10)) return r.fail(Error(codec::kBadValue));
    v = ProtocolVersion::mls10;
    return true;
}

void encode_u16_list(codec::Writer& w, const std::vector<std::uint16_t>& items) {
    w.vector([&](codec::Writer& in) {
        for (auto v : items) in.u16(v);
    });
}

bool decode_u16_list(codec::Reader& r, std::vector<std::uint16_t>& items) {
    items.clear();
    return r.vector_each([&](codec::Reader& in) {
        std::uint16_t v = 0;
        if (!in.u16(v)) return false;
        items.push_back(v);
        return true;
    });
}

}  // namespace tv::mls
