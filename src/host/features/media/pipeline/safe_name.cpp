/*
 * Turns an outside name into one plain file name and finds a free path for a name in a folder.
 * Cleaning decodes the UTF-8 into code points, filters and narrows that list, then encodes what is
 * left, so no step can split a character. The search for a free path puts a counter between stem
 * and extension until a candidate is neither on the disk nor already chosen.
 */
#include "host/features/media/pipeline/safe_name.hpp"

#include <system_error>
#include <vector>

#include "common/text.hpp"

namespace fs = std::filesystem;

namespace tv::host::media_pipeline {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::vector<char32_t> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        // A length of 0 marks a byte that starts no valid sequence; only that byte is replaced,
        // and decoding resumes at the next one.
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // The lead byte keeps its payload bits and each further byte adds six: C3 A9 gives 3, then
        // 3 << 6 | 0x29 = 0xE9.
        char32_t c = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

// The reverse of decode_utf8: U+FFFD takes the three-byte branch and becomes EF BF BD.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Unicode white space (the ASCII blanks, NEL, NO-BREAK SPACE and the
// separators of category Z).
bool is_space(char32_t c) {
    switch (c) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_separator(char32_t c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool drop_unsafe_name_rune(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    // Single direction marks here, then embeddings and overrides, then isolates.
    if (c == 0x061C || c == 0x200E || c == 0x200F) return true;
    if (c >= 0x202A && c <= 0x202E) return true;
    return c >= 0x2066 && c <= 0x2069;
}

std::string safe_filename_or(std::string_view name, std::string_view fallback) {
    std::vector<char32_t> kept;
    for (char32_t c : decode_utf8(name))
        if (!drop_unsafe_name_rune(c)) kept.push_back(c);

    // Unsafe characters are gone by now, so a blank that stood behind a direction mark at either
    // end is trimmed as well.
    std::size_t begin = 0, end = kept.size();
    while (begin < end && is_space(kept[begin])) ++begin;
    while (end > begin && is_space(kept[end - 1])) --end;

    // The last element, with the rules of a Windows path: trailing
    // separators do not count, and a drive prefix is no part of a name.
    while (end > begin && is_separator(kept[end - 1])) --end;
    // "C:\docs\a.txt\" has lost its last separator and now loses "C:"; the search from the end
    // then stops after "docs\", leaving "a.txt". "C:\" shrinks to nothing and takes the fallback.
    if (end - begin >= 2 && is_ascii_letter(kept[begin]) && kept[begin + 1] == ':') begin += 2;
    for (std::size_t i = end; i > begin; --i) {
        if (is_separator(kept[i - 1])) {
            begin = i;
            break;
        }
    }

    std::string out;
    for (std::size_t i = begin; i < end; ++i) append_utf8(out, is_separator(kept[i]) ? U'_' : kept[i]);
    if (out.empty() || out == "." || out == "..") return std::string(fallback);
    return out;
}

std::pair<std::string, std::string> split_extension(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    const auto base_at = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = name.rfind('.');
    // A dot in a folder part is no extension: "a.b/c" has its dot at 1 and its base at 4, so the
    // whole name is the stem.
    if (dot == std::string_view::npos || dot < base_at) return {std::string(name), ""};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

Result<fs::path> unique_path(const fs::path& folder, std::string_view name,
                             const std::set<fs::path>& chosen) {
    const auto [stem, ext] = split_extension(name);
    auto taken = [&](const fs::path& p) {
        // Paths in the set count as taken even when nothing is on the disk yet.
        if (chosen.contains(p)) return true;
        std::error_code ec;
        const auto st = fs::symlink_status(p, ec);
        // A name we cannot examine counts as taken: never risk overwriting.
        if (ec) return ec != std::errc::no_such_file_or_directory;
        return st.type() != fs::file_type::not_found;
    };
    // The name must be a bare file name: joining an absolute path would replace the folder.
    fs::path candidate = folder / std::string(name);
    for (int n = 2; taken(candidate); ++n) {
        // "a.jpg" goes on to "a (2).jpg", and "a (1000).jpg" is the last one tried. The limit also
        // ends the search in a folder that cannot be examined, where each candidate counts as
        // taken.
        if (n > 1000) return fail("no free name for " + quote(name) + " in " + folder.string());
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    }
    return candidate;
}

}  // namespace tv::host::media_pipeline
