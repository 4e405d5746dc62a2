#include "mls/storage_ids.hpp"

#include <charconv>

#include "common/base64.hpp"

namespace tv::mls {

std::string vec_identifier_json(ByteView bytes) {
    static constexpr std::string_view kHead = R"({"value":{"vec":[)";
    static constexpr std::string_view kTail = "]}}";
    std::string out;
    out.reserve(kHead.size() + bytes.size() * 4 + kTail.size());
    out.append(kHead);
    char digits[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out.push_back(',');
        const auto end = std::to_chars(digits, digits + sizeof digits, bytes[i]).ptr;
        out.append(digits, end);
    }
    out.append(kTail);
    return out;
}

Bytes record_value(ByteView body) {
    std::string b64 = base64::encode(body);
    Bytes value;
    value.reserve(b64.size() + 2);
    value.push_back('"');
    value.insert(value.end(), b64.begin(), b64.end());
    value.push_back('"');
    secure_wipe(b64.data(), b64.size());
    return value;
}

Result<Bytes> record_body(ByteView value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return fail("not a JSON string");
    const auto* text = reinterpret_cast<const char*>(value.data()) + 1;
    return base64::decode(std::string_view(text, value.size() - 2));
}

}  // namespace tv::mls
