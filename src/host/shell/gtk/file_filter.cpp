/*
 * Turns a semicolon-separated pattern list into a GTK file filter, rewriting each pattern so that
 * ASCII letters match in either case.
 */
#include "host/shell/gtk/file_filter.hpp"

namespace tv::host::shell {

std::string gtk_glob(std::string_view pattern) {
    if (pattern == "*.*") return "*";
    std::string out;
    bool in_class = false;  // inside [...], copied as written
    for (char c : pattern) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Classes and non-letters are copied as they stand: "[a-c]x" becomes "[a-c][xX]", and
        // UTF-8 bytes stay whole.
        if (in_class || !letter) {
            if (c == '[') in_class = true;
            if (c == ']') in_class = false;
            out += c;
            continue;
        }
        const char lower = static_cast<char>(c | 0x20);
        out += '[';
        out += lower;
        out += static_cast<char>(lower - 'a' + 'A');
        out += ']';
    }
    return out;
}

GtkFileFilter* make_file_filter(const FileFilter& f) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.display_name.c_str());
    std::string_view rest = f.pattern;
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        const auto one = rest.substr(0, semi);
        // Empty pieces are skipped, so "*.jpg;;*.png;" adds two patterns.
        if (!one.empty()) gtk_file_filter_add_pattern(filter, gtk_glob(one).c_str());
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
    return filter;
}

}  // namespace tv::host::shell
