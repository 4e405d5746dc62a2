/*
 * Encodes extensions as a 16-bit type plus opaque bytes, and converts those bytes to and from
 * typed payloads. The typed readers decode extension_data as one payload type. Most makers run the
 * other way, through a shared template that encodes the payload and wraps it with its type.
 */
#include "mls/messages/extension.hpp"

#include <algorithm>

namespace tv::mls {

void Extension::encode(codec::Writer& w) const {
    w.u16(extension_type);
    w.opaque(extension_data);
}

bool Extension::decode(codec::Reader& r) { return r.u16(extension_type) && r.opaque(extension_data); }

// The result points into the caller's list, so it is valid only until that list is destroyed or
// reallocates its elements.
const Extension* find_extension(const ExtensionList& list, ExtensionType type) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Extension& e) { return e.extension_type == type; });
    return it == list.end() ? nullptr : &*it;
}

bool decode_extension_list(codec::Reader& r, ExtensionList& list) {
    if (!decode_list(r, list)) return false;
    // Each pair is compared once, so types 1, 3, 1 fail when i is 0 and j is 2. The list is
    // already filled by then, so a caller must not use it after a false return.
    for (std::size_t i = 0; i < list.size(); ++i)
        for (std::size_t j = i + 1; j < list.size(); ++j)
            if (list[i].extension_type == list[j].extension_type)
                return r.fail(Error("mls: extension type " + std::to_string(list[i].extension_type) + " appears twice"));
    return true;
}

void RequiredCapabilities::encode(codec::Writer& w) const {
    encode_u16_list(w, extension_types);
    encode_u16_list(w, proposal_types);
    encode_u16_list(w, credential_types);
}

bool RequiredCapabilities::decode(codec::Reader& r) {
    return decode_u16_list(r, extension_types) && decode_u16_list(r, proposal_types) &&
           decode_u16_list(r, credential_types);
}

void ExternalSender::encode(codec::Writer& w) const {
    w.opaque(signature_key);
    credential.encode(w);
}

bool ExternalSender::decode(codec::Reader& r) { return r.opaque(signature_key) && credential.decode(r); }

namespace {

// Gives a bare vector the encode and decode members that the byte helpers need, so it takes the
// same path as the other payloads.
struct ExternalSenderList {
    std::vector<ExternalSender> senders;
    void encode(codec::Writer& w) const { encode_list(w, senders); }
    bool decode(codec::Reader& r) { return decode_list(r, senders); }
};

struct ApplicationId {
    Bytes id;
    void encode(codec::Writer& w) const { w.opaque(id); }
    bool decode(codec::Reader& r) { return r.opaque(id); }
};

template <class T>
Result<Extension> make(ExtensionType type, const T& payload) {
    TV_TRY(data, encode_to_bytes(payload));
    return Extension{type, std::move(*data)};
}

}  // namespace

// The extension type is not checked here, so the caller must have matched it first.
Result<RequiredCapabilities> required_capabilities_of(const Extension& ext) {
    return decode_from_bytes<RequiredCapabilities>(ext.extension_data);
}

Result<std::vector<ExternalSender>> external_senders_of(const Extension& ext) {
    TV_TRY(list, decode_from_bytes<ExternalSenderList>(ext.extension_data));
    return std::move(list->senders);
}

Result<Bytes> application_id_of(const Extension& ext) {
    TV_TRY(id, decode_from_bytes<ApplicationId>(ext.extension_data));
    return std::move(id->id);
}

Result<ExternalPub> external_pub_of(const Extension& ext) { return decode_from_bytes<ExternalPub>(ext.extension_data); }

Result<Extension> make_required_capabilities(const RequiredCapabilities& rc) {
    return make(extension_types::required_capabilities, rc);
}

Result<Extension> make_external_senders(const std::vector<ExternalSender>& senders) {
    return make(extension_types::external_senders, ExternalSenderList{senders});
}

Result<Extension> make_application_id(ByteView id) {
    return make(extension_types::application_id, ApplicationId{Bytes(id.begin(), id.end())});
}

// The payload is empty, so there is no encoding step that could fail and no Result is needed.
Extension make_last_resort() { return Extension{extension_types::last_resort, {}}; }

}  // namespace tv::mls
