/*
 * Turns a label into an Encoding by binary search in the label table, and an Encoding into its
 * name by indexing a list.
 */
#include "common/text/encoding.hpp"

#include <algorithm>
#include <string>

#include "common/text/tables.hpp"

namespace tv::text {

namespace {

// Expanded from the same list as the enum, so an Encoding's value is the index of its name.
constexpr std::string_view kNames[] = {
#define TV_ENCODING(id, name) name,
#include "common/text/encodings.inc"
#undef TV_ENCODING
};

bool ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::optional<Encoding> encoding_for_label(std::string_view label) {
    while (!label.empty() && ascii_whitespace(label.front())) label.remove_prefix(1);
    while (!label.empty() && ascii_whitespace(label.back())) label.remove_suffix(1);
    // The longest label is far shorter than this; longer text is no label.
    if (label.empty() || label.size() > 64) return std::nullopt;
    std::string key(label);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto* begin = tables::kLabels;
    const auto* end = tables::kLabels + tables::kLabelCount;
    // Works only on a table sorted by byte value with lower-case labels, since the key was lowered
    // above.
    const auto* it = std::lower_bound(begin, end, std::string_view(key), [](const tables::Label& l, std::string_view k) {
        return std::string_view(l.label) < k;
    });
    // lower_bound stops at the first label not below the key, which may be a different one.
    if (it == end || key != it->label) return std::nullopt;
    return it->encoding;
}

std::string_view encoding_name(Encoding e) { return kNames[static_cast<std::size_t>(e)]; }

}  // namespace tv::text
