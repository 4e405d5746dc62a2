/*
 * Writes a JSON value as text with no blanks, walking objects and arrays by recursion and
 * appending to one shared output string. Strings that need no escaping are copied whole; other
 * strings and scalars go through the library's dump().
 */
#include "common/json_write.hpp"

#include <algorithm>

namespace tv::json {
namespace {

// True when the text between the quotes equals the string itself. The cast matters: as a signed
// char, a byte from 0x80 up would be negative.
bool plain(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
    });
}

void write(const nlohmann::ordered_json& v, std::string& out) {
    switch (v.type()) {
        case nlohmann::ordered_json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : v.items()) {
                if (!first) out.push_back(',');
                first = false;
                // The key is wrapped as a JSON value so that it takes the string case below, with
                // the same escaping as any other string.
                write(nlohmann::ordered_json(key), out);
                out.push_back(':');
                write(member, out);
            }
            out.push_back('}');
            return;
        }
        case nlohmann::ordered_json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out.push_back(',');
                first = false;
                write(item, out);
            }
            out.push_back(']');
            return;
        }
        case nlohmann::ordered_json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            if (plain(s)) {
                // Two extra bytes for the quotes.
                out.reserve(out.size() + s.size() + 2);
                out.push_back('"');
                out += s;
                out.push_back('"');
                return;
            }
            out += v.dump();
            return;
        }
        default:
            out += v.dump();
    }
}

}  // namespace

std::string write_compact(const nlohmann::ordered_json& value) {
    std::string out;
    write(value, out);
    return out;
}

}  // namespace tv::json
