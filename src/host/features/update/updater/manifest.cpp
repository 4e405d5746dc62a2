/*
 * Turns the manifest's JSON text into a Manifest. decode_manifest parses the body, then hands the
 * top object and a table of Field setters to read_record, which matches members by name and runs
 * the setter of the one that fits. Setters write straight into the object being built; the one for
 * platforms calls read_entry per key, which runs read_record again one level down. The first error
 * ends decoding, and the path grows on the way down so that the message can name the nested
 * member.
 */
#include "host/features/update/updater/manifest.hpp"

#include <functional>
#include <vector>

#include "common/strict_json.hpp"
#include "common/text.hpp"

namespace tv::host::updater {
namespace {

using nlohmann::json;

// Folds ASCII letters only and ignores the locale, so member names match the same way on every
// machine.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// "expected string, got number"
Status expect_kind(const json& value, json::value_t kind, std::string_view wanted) {
    if (value.type() == kind) return {};
    return fail("expected " + std::string(wanted) + ", got " + std::string(tv::json::kind_name(value)));
}

// One member of a record: its name and what to do with a non-null value.
struct Field {
    std::string_view name;
    std::function<Status(const json&, const std::string& path)> set;
};

// Reads the members of `object` into `fields`; `path` names the object in
// errors ("platforms[\"linux-x64\"]."). A member may appear once in any
// letter case: with two spellings it would be open which one counts.
Status read_record(const json& object, const std::string& path, const std::vector<Field>& fields) {
    // Both lists run parallel to `fields`: seen[i] keeps the spelling met first, so that the
    // duplicate error can quote both.
    std::vector<std::string> seen(fields.size());
    std::vector<bool> found(fields.size(), false);
    for (const auto& member : object.items()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!same_name(member.key(), fields[i].name)) continue;
            if (found[i]) {
                return fail(path + std::string(fields[i].name) + " given twice (" + quote(seen[i]) + " and " +
                            quote(member.key()) + ")");
            }
            // Marked before the null test, so a null member still counts: "Version": null followed
            // by "version": "1.0.3" is an error.
            found[i] = true;
            seen[i] = member.key();
            if (!member.value().is_null()) TV_TRY_STATUS(fields[i].set(member.value(), path + std::string(fields[i].name)));
            break;
        }
    }
    return {};
}

// The setter keeps a reference to `out`, so the Field must not outlive the string it fills.
Field text_field(std::string_view name, std::string& out) {
    return {name, [&out](const json& v, const std::string& path) -> Status {
                if (auto st = expect_kind(v, json::value_t::string, "string"); !st) {
                    return fail(Error::prefixed(path + ": ", st.error()));
                }
                out = v.get<std::string>();
                return {};
            }};
}

Result<PlatformEntry> read_entry(const json& value, const std::string& path) {
    if (auto st = expect_kind(value, json::value_t::object, "object"); !st) {
        return fail(Error::prefixed(path + ": ", st.error()));
    }
    PlatformEntry entry;
    // With path platforms["linux-x64"] the added dot makes a bad member read as
    // platforms["linux-x64"].url in errors.
    TV_TRY_STATUS(read_record(value, path + ".", {text_field("url", entry.url), text_field("sha256", entry.sha256),
                                                  text_field("sig", entry.sig)}));
    return entry;
}

}  // namespace

Result<Manifest> decode_manifest(std::string_view body) {
    auto doc = tv::json::read_strict(body);
    if (!doc) return fail(doc.error());
    if (auto st = expect_kind(*doc, json::value_t::object, "object"); !st) {
        return fail(Error::prefixed("manifest: ", st.error()));
    }
    Manifest m;
    Field platforms{"platforms", [&m](const json& v, const std::string& path) -> Status {
                        if (auto st = expect_kind(v, json::value_t::object, "object"); !st) {
                            return fail(Error::prefixed(path + ": ", st.error()));
                        }
                        for (const auto& [key, value] : v.items()) {
                            if (value.is_null()) continue;  // as if absent
                            TV_TRY(entry, read_entry(value, path + "[" + quote(key) + "]"));
                            m.platforms.emplace(key, std::move(*entry));
                        }
                        return {};
                    }};
    // The top level has an empty path, so errors there begin with the bare member name.
    TV_TRY_STATUS(read_record(*doc, "", {text_field("version", m.version), text_field("notes_url", m.notes_url),
                                         std::move(platforms)}));
    return m;
}

}  // namespace tv::host::updater
