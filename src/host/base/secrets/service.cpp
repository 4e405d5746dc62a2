/*
 * Reads, writes and deletes single secrets through libsecret's synchronous calls, which block the
 * calling thread until the service answers. Each operation follows the same path: check the item's
 * value, build a Schema that owns the C strings and the libsecret schema, make the call, then turn
 * a GError into this program's error. The Schema object has to stay alive across the call, because
 * the pointers passed in belong to it.
 */
#include "host/base/secrets/service.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <string>

namespace tv::host::secrets {
namespace {

// D-Bus strings must be valid UTF-8 without NUL; libsecret would abort on
// anything else, so such text is refused here instead.
bool valid_dbus_text(std::string_view s) {
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr) &&
           s.find('\0') == std::string_view::npos;
}

// Covers the value alone; the schema and attribute names must already be valid text.
Status check_item(const ItemRef& item) {
    if (!valid_dbus_text(item.value)) return fail("secrets: key is not valid UTF-8 text");
    return {};
}

// libsecret registers its enum types lazily and without a guard, so two
// threads making their first call at once can both try to register the same
// type and the loser ends up with an invalid one. Register them all once.
void register_types_once() {
    static std::once_flag once;
    // A thread that arrives during the first run waits for it to finish, so nobody goes on with
    // half the types registered.
    std::call_once(once, [] {
        g_type_ensure(secret_backend_flags_get_type());
        g_type_ensure(secret_collection_flags_get_type());
        g_type_ensure(secret_collection_create_flags_get_type());
        g_type_ensure(secret_item_flags_get_type());
        g_type_ensure(secret_item_create_flags_get_type());
        g_type_ensure(secret_schema_attribute_type_get_type());
        g_type_ensure(secret_schema_flags_get_type());
        g_type_ensure(secret_schema_type_get_type());
        g_type_ensure(secret_service_flags_get_type());
        g_type_ensure(secret_error_get_type());
    });
}

// Copies the item's views because libsecret takes NUL-terminated strings, which a string_view does
// not promise. Copying is disabled since each object drops one schema reference, and a copy would
// drop it twice.
class Schema {
public:
    explicit Schema(const ItemRef& item) : name_(item.schema), attribute_(item.attribute), value_(item.value) {
        register_types_once();
        // SECRET_SCHEMA_NONE keeps the schema name part of the match. The trailing nullptr ends
        // the attribute list.
        schema_ = secret_schema_new(name_.c_str(), SECRET_SCHEMA_NONE, attribute_.c_str(),
                                    SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    }
    ~Schema() { secret_schema_unref(schema_); }
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

    const SecretSchema* get() const { return schema_; }
    const char* attribute() const { return attribute_.c_str(); }
    const char* value() const { return value_.c_str(); }

private:
    std::string name_;
    std::string attribute_;
    std::string value_;
    SecretSchema* schema_ = nullptr;
};

// Takes ownership of err, copying the message before freeing it. Null is accepted and gives the
// fallback text, which store needs when the call reports failure without an error.
std::unexpected<Error> take_error(GError* err) {
    std::string text = err != nullptr && err->message != nullptr ? err->message : "secret service failure";
    if (err != nullptr) g_error_free(err);
    return fail(std::move(text));
}

}  // namespace

Result<std::optional<Bytes>> lookup(const ItemRef& item) {
    if (auto st = check_item(item); !st) return fail(st.error());
    Schema schema(item);
    GError* err = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(schema.get(), nullptr, &err, schema.attribute(), schema.value(), nullptr);
    // A null value comes back both for a missing item and for a failure, so the error must be
    // looked at first.
    if (err != nullptr) {
        if (value != nullptr) secret_value_unref(value);
        return take_error(err);
    }
    if (value == nullptr) return std::optional<Bytes>{};
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    // The data belongs to the SecretValue, so it is copied out before the unref.
    Bytes out(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + len);
    secret_value_unref(value);
    return std::optional<Bytes>(std::move(out));
}

Status store(const ItemRef& item, std::string_view label, ByteView secret, std::string_view content_type) {
    if (auto st = check_item(item); !st) return fail(st.error());
    Schema schema(item);
    if (!valid_dbus_text(label)) return fail("secrets: label is not valid UTF-8 text");
    const std::string label_text(label);
    const std::string type(content_type);
    // secret_value_new copies the bytes (into non-pageable memory).
    static const char kEmpty[] = "";
    // An empty view may hold a null pointer, so a real one stands in. The explicit length lets
    // secrets contain NUL bytes.
    const char* bytes = secret.empty() ? kEmpty : reinterpret_cast<const char*>(secret.data());
    SecretValue* value = secret_value_new(bytes, static_cast<gssize>(secret.size()), type.c_str());
    GError* err = nullptr;
    const gboolean ok = secret_password_store_binary_sync(schema.get(), SECRET_COLLECTION_DEFAULT, label_text.c_str(),
                                                          value, nullptr, &err, schema.attribute(), schema.value(),
                                                          nullptr);
    // Released before the result is tested, so success and failure both drop the reference.
    secret_value_unref(value);
    if (!ok || err != nullptr) return take_error(err);
    return {};
}

Status clear(const ItemRef& item) {
    if (auto st = check_item(item); !st) return fail(st.error());
    Schema schema(item);
    GError* err = nullptr;
    // The returned flag is ignored because it is also false when nothing matched; only err marks a
    // failure.
    secret_password_clear_sync(schema.get(), nullptr, &err, schema.attribute(), schema.value(), nullptr);
    if (err != nullptr) return take_error(err);
    return {};
}

}  // namespace tv::host::secrets
