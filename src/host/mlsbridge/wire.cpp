/*
 * Converts between the agent's JSON and the host's records. A decode overload wraps the reply in a
 * Fields reader, names its keys one by one, and returns the reader's status. The reader keeps the
 * first fault and turns later reads into no-ops, so a decode needs no check between fields, only
 * the status at the end. In the other direction, the wire_bytes functions encode byte values for
 * requests.
 */
#include "host/mlsbridge/wire.hpp"

#include "common/base64.hpp"

namespace tv::host::mlsbridge {
namespace {

using nlohmann::json;

// Reads the members of one result object, remembering the first problem.
class Fields {
public:
    // An object is read, null leaves no object and no fault so that fields keep their defaults,
    // and anything else is a fault: an array gives "json: cannot unmarshal array into
    // VersionResult". Only pointers to `j` and `record` are kept, so both must outlive the reader.
    Fields(const json& j, const char* record) : record_(record) {
        if (j.is_object()) {
            obj_ = &j;
        } else if (!j.is_null()) {
            fault_ = "json: cannot unmarshal " + std::string(j.type_name()) + " into " + record_;
        }
    }

    // Goes through an optional so that `out` is replaced only after a successful decode; a missing
    // key or a fault leaves it as it was.
    void bytes(const char* key, Bytes& out) {
        std::optional<Bytes> v;
        opt_bytes(key, v);
        if (v) out = std::move(*v);
    }
    // Keeps absence visible: a missing or null key leaves `out` unset in a fresh record, while a
    // string, even an empty one, is decoded and set.
    void opt_bytes(const char* key, std::optional<Bytes>& out) {
        const json* v = find(key);
        if (v == nullptr) return;
        if (!v->is_string()) return wrong(key, *v, "base64 text");
        auto decoded = base64::decode_ignoring_newlines(v->get_ref<const std::string&>());
        if (!decoded) return problem(key, decoded.error().text());
        out = std::move(*decoded);
    }
    // A number written with a fraction, such as 2.0, is parsed as floating point and refused, not
    // rounded.
    void integer(const char* key, std::int64_t& out) {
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
    void boolean(const char* key, bool& out) {
        const json* v = find(key);
        if (v == nullptr) return;
        // No conversion from other types: 0, 1 and "true" are faults.
        if (!v->is_boolean()) return wrong(key, *v, "boolean");
        out = v->get<bool>();
    }
    void text(const char* key, std::string& out) {
        const json* v = find(key);
        if (v == nullptr) return;
        if (!v->is_string()) return wrong(key, *v, "string");
        out = v->get<std::string>();
    }
    void texts(const char* key, std::vector<std::string>& out) {
        std::optional<std::vector<std::string>> v;
        opt_texts(key, v);
        if (v) out = std::move(*v);
    }
    // The list is built aside and moved in at the end, so one bad entry leaves `out` untouched.
    void opt_texts(const char* key, std::optional<std::vector<std::string>>& out) {
        const json* v = find(key);
        if (v == nullptr) return;
        if (!v->is_array()) return wrong(key, *v, "list of strings");
        std::vector<std::string> list;
        for (const auto& e : *v) {
            // A null entry is a fault, unlike a null key. The message names the key but not the
            // position: ["a", 5] under "ops" gives "json: VersionResult.ops: cannot unmarshal
            // number into string".
            if (!e.is_string()) return wrong(key, e, "string");
            list.push_back(e.get<std::string>());
        }
        out = std::move(list);
    }
    // A list of records, each read by `each(Fields&, T&)`.
    template <class T, class Each>
    void records(const char* key, std::vector<T>& out, Each each) {
        const json* v = find(key);
        if (v == nullptr) return;
        if (!v->is_array()) return wrong(key, *v, "list");
        for (const auto& e : *v) {
            // A reader of its own per entry, with the outer record's name. A null entry therefore
            // yields a zero item, and an entry that is not an object is a fault.
            Fields inner(e, record_);
            T item{};
            each(inner, item);
            // The inner text is nested in the outer one, so a message names both keys, first
            // "key_packages" and then, say, "is_last_resort".
            if (inner.fault_) return problem(key, *inner.fault_);
            // Appends without clearing, and entries before a bad one stay in `out`, so the list is
            // complete only when status() succeeds.
            out.push_back(std::move(item));
        }
    }

    // Call it after the last read, since a fault shows up only here.
    Status status() const {
        if (fault_) return fail(*fault_);
        return {};
    }

private:
    // Null means there is nothing to read: no object, an earlier fault, a missing key or a null
    // value. The fault test is what makes later reads do nothing. The pointer leads into the
    // caller's JSON and is not owned.
    const json* find(const char* key) const {
        if (obj_ == nullptr || fault_) return nullptr;
        auto it = obj_->find(key);
        if (it == obj_->end() || it->is_null()) return nullptr;
        return &*it;
    }
    void wrong(const char* key, const json& v, const char* want) {
        problem(key, "cannot unmarshal " + std::string(v.type_name()) + " into " + want);
    }
    void problem(const char* key, const std::string& what) {
        // Only the first fault is kept, as it is the one that stopped the reading.
        if (!fault_) fault_ = "json: " + std::string(record_) + "." + key + ": " + what;
    }

    const char* record_;
    // Stays null for a null result, which is how that gives a zero record without an error.
    const json* obj_ = nullptr;
    std::optional<std::string> fault_;
};

}  // namespace

Status decode(const json& j, VersionResult& out) {
    Fields f(j, "VersionResult");
    f.text("crate", out.crate);
    f.integer("protocol", out.protocol);
    // Optional, so a reply without "ops" differs from one with an empty list.
    f.opt_texts("ops", out.ops);
    return f.status();
}

Status decode(const json& j, IdentityResult& out) {
    Fields f(j, "IdentityResult");
    f.bytes("state", out.state);
    f.bytes("credential", out.credential);
    f.bytes("signature_public_key", out.signature_public_key);
    f.integer("ciphersuite", out.ciphersuite);
    return f.status();
}

Status decode(const json& j, KeyPackagesResult& out) {
    Fields f(j, "KeyPackagesResult");
    f.bytes("state", out.state);
    // The lambda runs once per list entry, on that entry's own reader, so its keys are looked up
    // inside the entry and not in the result object.
    f.records("key_packages", out.key_packages, [](Fields& kp, KeyPackageOut& item) {
        kp.bytes("key_package_ref", item.key_package_ref);
        kp.bytes("key_package", item.key_package);
        kp.boolean("is_last_resort", item.is_last_resort);
    });
    return f.status();
}

Status decode(const json& j, CreateGroupResult& out) {
    Fields f(j, "CreateGroupResult");
    f.bytes("state", out.state);
    f.bytes("group_id", out.group_id);
    return f.status();
}

Status decode(const json& j, AddMembersResult& out) {
    Fields f(j, "AddMembersResult");
    f.bytes("state", out.state);
    f.bytes("commit", out.commit);
    f.bytes("welcome", out.welcome);
    f.integer("epoch", out.epoch);
    return f.status();
}

Status decode(const json& j, RemoveMembersResult& out) {
    Fields f(j, "RemoveMembersResult");
    f.bytes("state", out.state);
    f.bytes("commit", out.commit);
    f.integer("epoch", out.epoch);
    // Not optional here: a missing list and an empty one look alike.
    f.texts("removed_device_ids", out.removed_device_ids);
    return f.status();
}

Status decode(const json& j, JoinResult& out) {
    Fields f(j, "JoinResult");
    f.bytes("state", out.state);
    f.bytes("group_id", out.group_id);
    f.integer("epoch", out.epoch);
    f.bytes("leaf_signature_public_key", out.leaf_signature_public_key);
    return f.status();
}

Status decode(const json& j, EncryptResult& out) {
    Fields f(j, "EncryptResult");
    f.bytes("state", out.state);
    f.bytes("ciphertext", out.ciphertext);
    f.integer("epoch", out.epoch);
    return f.status();
}

Status decode(const json& j, IncomingResult& out) {
    Fields f(j, "IncomingResult");
    f.bytes("state", out.state);
    // Stored as received, with no check against known kinds.
    f.text("kind", out.kind);
    // Optional, so a message without application data differs from one whose data is empty.
    f.opt_bytes("plaintext", out.plaintext);
    f.integer("epoch", out.epoch);
    return f.status();
}

Status decode(const json& j, DeleteGroupResult& out) {
    Fields f(j, "DeleteGroupResult");
    f.bytes("state", out.state);
    return f.status();
}

Status decode(const json& j, HasGroupResult& out) {
    Fields f(j, "HasGroupResult");
    f.boolean("has_group", out.has_group);
    return f.status();
}

Status decode(const json& j, GroupEpochResult& out) {
    Fields f(j, "GroupEpochResult");
    f.integer("epoch", out.epoch);
    return f.status();
}

Status decode(const json& j, SafetyNumberResult& out) {
    Fields f(j, "SafetyNumberResult");
    f.text("digits", out.digits);
    f.bytes("qr_payload", out.qr_payload);
    return f.status();
}

Status decode(const json& j, EncryptMediaFileResult& out) {
    Fields f(j, "EncryptMediaFileResult");
    f.bytes("key", out.key);
    f.integer("alg", out.alg);
    f.integer("chunk_size", out.chunk_size);
    f.integer("plaintext_size", out.plaintext_size);
    f.integer("ciphertext_size", out.ciphertext_size);
    return f.status();
}

Status decode(const json& j, DecryptMediaFileResult& out) {
    Fields f(j, "DecryptMediaFileResult");
    f.integer("plaintext_size", out.plaintext_size);
    return f.status();
}

nlohmann::ordered_json wire_bytes(ByteView b) { return base64::encode(b); }

// Null stands for bytes the host does not have, while a present but empty array is encoded like
// any other.
nlohmann::ordered_json wire_bytes(const std::optional<Bytes>& b) {
    if (!b) return nullptr;
    return base64::encode(*b);
}

nlohmann::ordered_json wire_bytes_list(const std::vector<Bytes>& list) {
    // Started as an explicit array because a default JSON value is null, which an empty list would
    // otherwise be sent as.
    auto arr = nlohmann::ordered_json::array();
    for (const auto& b : list) arr.push_back(base64::encode(b));
    return arr;
}

}  // namespace tv::host::mlsbridge
