/*
 * Turns a request body into typed values, with failures given as bad_input refusals that name the
 * field when one is at fault. A caller first passes the raw body to object, then hands the
 * resulting JSON object to the field readers, which look up a key and convert its value. Required,
 * optional and list readers share the same integer and base64 converters, so such a value is
 * judged alike wherever it stands. Nothing is kept between calls, so fields may be read in any
 * order.
 */
#include "instance/wire/json_fields.hpp"

#include "common/base64.hpp"
#include "common/strict_json.hpp"

namespace tv::instance::fields {
namespace {

std::unexpected<Fault> bad(std::string text) { return refuse(Refusal::bad_input, std::move(text)); }

// The unsigned test comes first because is_number_integer is true for signed and unsigned values
// alike, and reading a large unsigned one as int64 would wrap: 9223372036854775808 is refused here
// instead of turning negative. A floating value such as 1.5 fails both tests.
Outcome<std::int64_t> as_integer(const json& v, const std::string& name) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return bad(name + " is out of range");
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return bad(name + " must be an integer");
}

Outcome<Bytes> as_bytes_b64(const json& v, const std::string& name) {
    if (!v.is_string()) return bad(name + " must be a base64 string");
    auto decoded = base64::decode(v.get_ref<const std::string&>());
    if (!decoded) return bad(name + " is not valid base64");
    return std::move(*decoded);
}

}  // namespace

Outcome<json> object(std::string_view body) {
    auto parsed = ::tv::json::read_strict(body);
    if (!parsed) return bad("malformed JSON: " + parsed.error().text());
    if (!parsed->is_object()) return bad("the body must be a JSON object");
    return std::move(*parsed);
}

Outcome<std::string> text(const json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end()) return bad(std::string("missing ") + key);
    if (!it->is_string()) return bad(std::string(key) + " must be a string");
    return it->get<std::string>();
}

Outcome<std::int64_t> integer(const json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end()) return bad(std::string("missing ") + key);
    return as_integer(*it, key);
}

Outcome<Bytes> bytes(const json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end()) return bad(std::string("missing ") + key);
    return as_bytes_b64(*it, key);
}

Outcome<std::optional<std::string>> opt_text(const json& o, const char* key) {
    const auto it = o.find(key);
    // Null counts as absent, but an empty string is a given value, and a value of another type is
    // refused instead of being treated as absent.
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return bad(std::string(key) + " must be a string");
    return it->get<std::string>();
}

Outcome<std::optional<Bytes>> opt_bytes(const json& o, const char* key) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    auto b = as_bytes_b64(*it, key);
    if (!b) return std::unexpected(b.error());
    return std::move(*b);
}

namespace {
// Hands the elements to the converter one by one under names such as ids[2], so that a refusal
// points at the exact entry. The first bad element ends the read and drops the entries before it.
// Null gives an empty list, as an absent key does.
template <class T, class F>
Outcome<std::vector<T>> list(const json& o, const char* key, F&& one) {
    std::vector<T> out;
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return out;
    if (!it->is_array()) return bad(std::string(key) + " must be a list");
    for (std::size_t i = 0; i < it->size(); ++i) {
        auto v = one((*it)[i], std::string(key) + "[" + std::to_string(i) + "]");
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}
}  // namespace

Outcome<std::vector<std::int64_t>> integers(const json& o, const char* key) {
    return list<std::int64_t>(o, key, as_integer);
}

Outcome<std::vector<std::string>> texts(const json& o, const char* key) {
    return list<std::string>(o, key, [](const json& v, const std::string& name) -> Outcome<std::string> {
        if (!v.is_string()) return bad(name + " must be a string");
        return v.get<std::string>();
    });
}

Outcome<std::vector<Bytes>> byte_list(const json& o, const char* key) { return list<Bytes>(o, key, as_bytes_b64); }

}  // namespace tv::instance::fields
