/*
 * Frames a message with its version and wire format, then hands the body to the type that the
 * format selects.
 */
#include "mls/messages/mls_message.hpp"

namespace tv::mls {

void MLSMessage::encode(codec::Writer& w) const {
    w.u16(static_cast<std::uint16_t>(version));
    w.u16(static_cast<std::uint16_t>(wire_format()));
    std::visit([&](const auto& m) { m.encode(w); }, message);
}

namespace {
template <class T>
bool read_as(codec::Reader& r, MLSMessage& m) {
    // Decoding goes into a temporary, so a failed body leaves the previous message in place,
    // although version may already have been replaced.
    T v;
    if (!v.decode(r)) return false;
    m.message = std::move(v);
    return true;
}
}  // namespace

bool MLSMessage::decode(codec::Reader& r) {
    WireFormat format{};
    if (!decode_version(r, version) || !decode_wire_format(r, format)) return false;
    switch (format) {
        case WireFormat::public_message: return read_as<PublicMessage>(r, *this);
        case WireFormat::private_message: return read_as<PrivateMessage>(r, *this);
        case WireFormat::welcome: return read_as<Welcome>(r, *this);
        case WireFormat::group_info: return read_as<GroupInfo>(r, *this);
        case WireFormat::key_package: return read_as<KeyPackage>(r, *this);
    }
    // Reached only if the format matches none of the cases above.
    return r.fail(Error(codec::kBadValue));
}

}  // namespace tv::mls
