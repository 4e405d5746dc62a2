/*
 * Renders a byte string as the JSON identifier of a record; the text must stay the same byte for
 * byte, or records stored under it are no longer found.
 */
#include "mls/storage_ids.hpp"

#include <charconv>

namespace tv::mls {

std::string vec_identifier_json(ByteView bytes) {
    static constexpr std::string_view kHead = R"({"value":{"vec":[)";
    static constexpr std::string_view kTail = "]}}";
    std::string out;
    // Allows three digits and a comma per byte, so out does not have to grow.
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

}  // namespace tv::mls
