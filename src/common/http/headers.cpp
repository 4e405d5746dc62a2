/*
 * Looks up header fields by a linear scan that ignores ASCII letter case, handing out views into
 * the stored values instead of copies.
 */
#include "common/http/headers.hpp"

namespace tv::http {

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void Headers::extend_last(std::string_view more) {
    // A continuation line with no field before it is dropped, since back() needs a non-empty
    // vector.
    if (fields_.empty()) return;
    fields_.back().value.append(" ").append(more);
}

// The view points into the stored field, so it must not be used after the fields are changed or
// destroyed.
std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& f : fields_) {
        if (equal_ignoring_case(f.name, name)) return std::string_view(f.value);
    }
    return std::nullopt;
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_) {
        if (equal_ignoring_case(f.name, name)) out.emplace_back(f.value);
    }
    return out;
}

}  // namespace tv::http
