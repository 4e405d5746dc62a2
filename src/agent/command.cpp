#include "agent/command.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/base64.hpp"
#include "common/strict_json.hpp"

namespace tv::agent {
namespace {

using Json = nlohmann::json;

std::string ticked(std::string_view name) { return "`" + std::string(name) + "`"; }

const FieldShape* find_field(const OpEntry& op, std::string_view name) {
    for (const auto& f : op.fields) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

std::string expected_names(const OpEntry& op) {
    if (op.fields.empty()) return "op " + ticked(op.name) + " takes no other fields";
    std::string s = "expected one of ";
    for (std::size_t i = 0; i < op.fields.size(); ++i) {
        if (i) s += ", ";
        s += ticked(op.fields[i].name);
    }
    return s;
}

Status check_unsigned(std::string_view name, const Json& v, std::uint64_t max, std::string_view width) {
    const std::string expected = std::string("an unsigned ") + std::string(width) + "-bit integer";
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > max) {
            return fail("invalid value for " + ticked(name) + ": " + std::to_string(n) + " is out of range for " +
                        expected);
        }
        return {};
    }
    if (v.is_number_integer()) {  // stored signed: the literal was negative
        const auto n = v.get<std::int64_t>();
        return fail("invalid value for " + ticked(name) + ": " + std::to_string(n) + " is out of range for " +
                    expected);
    }
    if (v.is_number_float()) {
        return fail("invalid type for " + ticked(name) + ": fractional or too large number, expected " + expected);
    }
    return fail("invalid type for " + ticked(name) + ": " + std::string(tv::json::kind_name(v)) + ", expected " +
                expected);
}

Status check_string(std::string_view name, const Json& v) {
    if (v.is_string()) return {};
    return fail("invalid type for " + ticked(name) + ": " + std::string(tv::json::kind_name(v)) + ", expected a string");
}

Status check_string_list(std::string_view name, const Json& v) {
    if (!v.is_array()) {
        return fail("invalid type for " + ticked(name) + ": " + std::string(tv::json::kind_name(v)) +
                    ", expected an array of strings");
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (auto s = check_string(std::string(name) + "[" + std::to_string(i) + "]", v[i]); !s) return s;
    }
    return {};
}

Status check_field(const FieldShape& f, const Json& v) {
    switch (f.kind) {
        case FieldKind::Text:
        case FieldKind::Base64: return check_string(f.name, v);
        case FieldKind::OptionalBase64: return v.is_null() ? Status{} : check_string(f.name, v);
        case FieldKind::U16: return check_unsigned(f.name, v, std::numeric_limits<std::uint16_t>::max(), "16");
        case FieldKind::U32: return check_unsigned(f.name, v, std::numeric_limits<std::uint32_t>::max(), "32");
        case FieldKind::Bool:
            if (v.is_boolean()) return {};
            return fail("invalid type for " + ticked(f.name) + ": " + std::string(tv::json::kind_name(v)) +
                        ", expected a boolean");
        case FieldKind::TextList:
        case FieldKind::Base64List: return check_string_list(f.name, v);
    }
    return {};
}

Result<Bytes> decode_base64(std::string_view name, const std::string& text) {
    auto bytes = base64::decode(text);
    if (!bytes) return fail("field " + std::string(name) + ": invalid base64: " + bytes.error().text());
    return bytes;
}

}  // namespace

[[noreturn]] void fields_misuse(std::string_view name) {
    std::fprintf(stderr, "sealwright: internal error: field %.*s read with the wrong kind\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
}

Result<ParsedCommand> parse_command(std::string_view input, std::span<const OpEntry> ops) {
    auto doc = tv::json::read_strict(input);
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!doc->is_object()) {
        return fail("invalid type: " + std::string(tv::json::kind_name(*doc)) + ", expected a command object");
    }
    auto op_it = doc->find("op");
    if (op_it == doc->end()) return fail("missing field `op`");
    if (!op_it->is_string()) {
        return fail("invalid type for `op`: " + std::string(tv::json::kind_name(*op_it)) + ", expected a string");
    }
    const auto& op_name = op_it->get_ref<const std::string&>();
    const OpEntry* op = nullptr;
    for (const auto& candidate : ops) {
        if (candidate.name == op_name) op = &candidate;
    }
    if (op == nullptr) {
        std::string names;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (i) names += ", ";
            names += ticked(ops[i].name);
        }
        // The op text goes through the envelope writer, which escapes it.
        return fail("unknown op " + ticked(op_name) + ", expected one of " + names);
    }
    for (const auto& [key, value] : doc->items()) {
        if (key == "op") continue;
        const FieldShape* f = find_field(*op, key);
        if (f == nullptr) return fail("unknown field " + ticked(key) + ", " + expected_names(*op));
        if (auto s = check_field(*f, value); !s) return std::unexpected(std::move(s.error()));
    }
    for (const auto& f : op->fields) {
        if (f.kind != FieldKind::OptionalBase64 && !doc->contains(f.name)) return fail("missing field " + ticked(f.name));
    }
    return ParsedCommand{op, std::move(*doc)};
}

Result<Fields> decode_fields(ParsedCommand command) {
    Fields out;
    auto& obj = command.object;
    for (const auto& f : command.op->fields) {
        auto it = obj.find(f.name);
        switch (f.kind) {
            case FieldKind::Text: out.add(f.name, std::move(it->get_ref<std::string&>())); break;
            case FieldKind::Base64: {
                auto bytes = decode_base64(f.name, it->get_ref<const std::string&>());
                if (!bytes) return std::unexpected(std::move(bytes.error()));
                out.add(f.name, std::move(*bytes));
                break;
            }
            case FieldKind::OptionalBase64: {
                std::optional<Bytes> value;
                if (it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                    auto bytes = decode_base64(f.name, it->get_ref<const std::string&>());
                    if (!bytes) return std::unexpected(std::move(bytes.error()));
                    value = std::move(*bytes);
                    // The encoded copy of a large state is no longer needed.
                    *it = nullptr;
                }
                out.add(f.name, std::move(value));
                break;
            }
            case FieldKind::U16:
            case FieldKind::U32:
                out.add(f.name, it->is_number_unsigned() ? it->get<std::uint64_t>() : std::uint64_t{0});
                break;
            case FieldKind::Bool: out.add(f.name, it->get<bool>()); break;
            case FieldKind::TextList: {
                std::vector<std::string> items;
                items.reserve(it->size());
                for (auto& item : *it) items.push_back(std::move(item.get_ref<std::string&>()));
                out.add(f.name, std::move(items));
                break;
            }
            case FieldKind::Base64List: {
                std::vector<Bytes> items;
                items.reserve(it->size());
                for (std::size_t i = 0; i < it->size(); ++i) {
                    const std::string name = std::string(f.name) + "[" + std::to_string(i) + "]";
                    auto bytes = decode_base64(name, (*it)[i].get_ref<const std::string&>());
                    if (!bytes) return std::unexpected(std::move(bytes.error()));
                    items.push_back(std::move(*bytes));
                }
                out.add(f.name, std::move(items));
                break;
            }
        }
    }
    return out;
}

}  // namespace tv::agent
