#include "host/features/mls/keystore/identity_record.hpp"

#include <nlohmann/json.hpp>

namespace tv::host::keystore {
namespace {

// Reads a text member into `out`. Absent or null leaves it empty, as an
// unset member; any other type makes the record unusable.
bool read_text(const nlohmann::json& obj, const char* name, std::string& out) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get_ref<const std::string&>();
    return true;
}

bool read_int(const nlohmann::json& obj, const char* name, std::int64_t& out) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return true;
    if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
        return true;
    }
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return false;
        out = static_cast<std::int64_t>(v);
        return true;
    }
    return false;
}

}  // namespace

std::string encode_identity_record(const IdentityRecord& record) {
    nlohmann::ordered_json j;
    j["deviceId"] = record.device_id;
    j["credential"] = record.credential;
    j["signaturePublicKey"] = record.signature_public_key;
    j["ciphersuite"] = record.ciphersuite;
    // Replace rather than throw on invalid UTF-8: the record must always be writable.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<IdentityRecord> decode_identity_record(std::string_view text) {
    const auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    IdentityRecord r;
    if (!read_text(j, "deviceId", r.device_id) || !read_text(j, "credential", r.credential) ||
        !read_text(j, "signaturePublicKey", r.signature_public_key) || !read_int(j, "ciphersuite", r.ciphersuite)) {
        return std::nullopt;
    }
    if (r.device_id.empty() || r.credential.empty() || r.signature_public_key.empty()) return std::nullopt;
    return r;
}

}  // namespace tv::host::keystore
