#include "host/features/mls/keystore/names.hpp"

#include <algorithm>

namespace tv::host::keystore {
namespace {

constexpr std::size_t kMaxNamespaceBytes = 96;

bool copied_as_is(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 character at the start of `s`, or 1 when the
// first byte does not begin a complete, valid character (so that it stands
// for one character by itself).
std::size_t char_length(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 1;
    }
    if (s.size() < n) return 1;
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < lo || b1 > hi) return 1;
    for (std::size_t i = 2; i < n; ++i) {
        if (!continuation(static_cast<unsigned char>(s[i]))) return 1;
    }
    return n;
}

}  // namespace

std::optional<std::string> sanitize_host(std::string_view host) {
    std::string out(host);
    for (char& c : out) {
        if (c == ':' || c == '/' || c == '\\' || c == '\0') c = '_';
    }
    if (out.empty() || out == "." || out == "..") return std::nullopt;
    return out;
}

std::string sanitize_namespace(std::string_view ns) {
    ns = ns.substr(0, kMaxNamespaceBytes);
    std::string out;
    out.reserve(ns.size());
    while (!ns.empty()) {
        const auto c = static_cast<unsigned char>(ns[0]);
        const std::size_t len = char_length(ns);
        out.push_back(len == 1 && copied_as_is(c) ? static_cast<char>(c) : '_');
        ns.remove_prefix(len);
    }
    if (std::all_of(out.begin(), out.end(), [](char c) { return c == '.'; })) return {};
    return out;
}

std::string keystore_file_name(std::string_view ns) {
    const auto part = sanitize_namespace(ns);
    if (part.empty()) return std::string(kLegacyKeystoreFile);
    return "keystore-" + part + ".bin";
}

std::string identity_file_name(std::string_view ns) {
    const auto part = sanitize_namespace(ns);
    if (part.empty()) return std::string(kLegacyIdentityFile);
    return "identity-" + part + ".json";
}

}  // namespace tv::host::keystore
