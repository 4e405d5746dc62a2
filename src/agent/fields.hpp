#pragma once
// The decoded fields of one command, looked up by their wire names. Byte
// fields hold decoded bytes; absent optional fields hold none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/bytes.hpp"

namespace tv::agent {

enum class FieldKind {
    Text,           // JSON string, kept as text
    Base64,          // JSON string holding base64
    OptionalBase64,  // base64 string; missing, null and "" mean none
    U16,            // unsigned integer below 2^16
    U32,            // unsigned integer below 2^32
    Bool,
    TextList,   // array of strings
    Base64List,  // array of base64 strings
};

struct FieldShape {
    std::string_view name;
    FieldKind kind;
};

class Fields {
public:
    using Value = std::variant<std::string, Bytes, std::optional<Bytes>, std::uint64_t, bool, std::vector<std::string>,
                               std::vector<Bytes>>;

    void add(std::string_view name, Value value) { entries_.emplace_back(name, std::move(value)); }

    // Each accessor names a field its operation declares with the matching
    // kind; anything else is a programming error and aborts.
    std::string& text(std::string_view name) { return get<std::string>(name); }
    Bytes& bytes(std::string_view name) { return get<Bytes>(name); }
    std::optional<Bytes>& optional_bytes(std::string_view name) { return get<std::optional<Bytes>>(name); }
    std::uint64_t number(std::string_view name) { return get<std::uint64_t>(name); }
    bool flag(std::string_view name) { return get<bool>(name); }
    std::vector<std::string>& text_list(std::string_view name) { return get<std::vector<std::string>>(name); }
    std::vector<Bytes>& bytes_list(std::string_view name) { return get<std::vector<Bytes>>(name); }

private:
    template <class T>
    T& get(std::string_view name);

    std::vector<std::pair<std::string_view, Value>> entries_;
};

[[noreturn]] void fields_misuse(std::string_view name);

template <class T>
T& Fields::get(std::string_view name) {
    for (auto& [n, v] : entries_) {
        if (n == name) {
            if (auto* p = std::get_if<T>(&v)) return *p;
            break;
        }
    }
    fields_misuse(name);
}

}  // namespace tv::agent
