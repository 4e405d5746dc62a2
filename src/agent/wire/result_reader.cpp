/*
 * Turns the members of one JSON object into typed fields, one read call per key, and gathers the
 * outcome in a single fault text. A read looks up its key through find, stores the value if it
 * fits, and otherwise records a fault that makes later lookups come back empty. The caller can
 * therefore run its reads without checking each one and ask status once at the end. After a
 * failure the output may be partly filled.
 */
#include "agent/wire/result_reader.hpp"

#include <cstdint>

#include "common/base64.hpp"

namespace tv::agent::wire::detail {

using nlohmann::json;

// Null counts as an empty object: no fault is set and later reads find nothing. The JSON value is
// held by pointer and the record name by view, so both must outlive this object.
ResultFields::ResultFields(const json& j, std::string_view record) : record_(record) {
    if (j.is_object()) {
        obj_ = &j;
    } else if (!j.is_null()) {
        fault_ = "json: cannot unmarshal " + std::string(j.type_name()) + " into " + std::string(record_);
    }
}

void ResultFields::read(std::string_view key, std::string& out) {
    const json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_string()) return wrong(key, *v, "string");
    out = v->get<std::string>();
}

void ResultFields::read(std::string_view key, Bytes& out) {
    std::optional<Bytes> v;
    read(key, v);
    if (v) out = std::move(*v);
}

// An empty string yields a present but empty value, while null or a missing key leaves out as it
// was.
void ResultFields::read(std::string_view key, std::optional<Bytes>& out) {
    const json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_string()) return wrong(key, *v, "base64 text");
    auto decoded = base64::decode_ignoring_newlines(v->get_ref<const std::string&>());
    if (!decoded) return problem(key, decoded.error().text());
    out = std::move(*decoded);
}

void ResultFields::read(std::string_view key, std::int64_t& out) {
    const json* v = find(key);
    if (v == nullptr) return;
    if (v->is_number_integer()) {
        out = v->get<std::int64_t>();
    } else if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        out = static_cast<std::int64_t>(v->get<std::uint64_t>());
    } else {
        wrong(key, *v, "64-bit integer");
    }
}

void ResultFields::read(std::string_view key, bool& out) {
    const json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_boolean()) return wrong(key, *v, "boolean");
    out = v->get<bool>();
}

void ResultFields::read(std::string_view key, std::vector<std::string>& out) {
    std::optional<std::vector<std::string>> v;
    read(key, v);
    if (v) out = std::move(*v);
}

void ResultFields::read(std::string_view key, std::optional<std::vector<std::string>>& out) {
    const json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_array()) return wrong(key, *v, "list of strings");
    // Filled aside, so that a bad element, say the 1 in ["a",1], leaves out untouched.
    std::vector<std::string> list;
    for (const auto& e : *v) {
        if (!e.is_string()) return wrong(key, e, "string");
        list.push_back(e.get<std::string>());
    }
    out = std::move(list);
}

Status ResultFields::status() const {
    if (fault_) return fail(*fault_);
    return {};
}

const json* ResultFields::find(std::string_view key) const {
    if (obj_ == nullptr || fault_) return nullptr;
    auto it = obj_->find(key);
    if (it == obj_->end() || it->is_null()) return nullptr;
    return &*it;
}

void ResultFields::wrong(std::string_view key, const json& v, const char* want) {
    problem(key, "cannot unmarshal " + std::string(v.type_name()) + " into " + want);
}

void ResultFields::problem(std::string_view key, const std::string& what) {
    // A nested record's fault arrives as what, so texts chain: "json: A.list: json: B.key: ...".
    if (!fault_) fault_ = "json: " + std::string(record_) + "." + std::string(key) + ": " + what;
}

}  // namespace tv::agent::wire::detail
