#pragma once
// The key/value storage the MLS library keeps every record in (signature key
// pairs, key packages and their private keys, group state, epoch secrets ...).
// Keys are built by storage_key(): an ASCII label naming the kind of record,
// the compact JSON of the record's identifier, then the storage format
// version 1 as two big-endian bytes (0x00 0x01). Values are the compact JSON
// of the record.
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

#include "common/bytes.hpp"

namespace tv::mls {

inline constexpr std::uint16_t kStorageVersion = 1;

// label || identifier_json || 0x00 0x01
Bytes storage_key(std::string_view label, std::string_view identifier_json);

struct BytesHash {
    std::size_t operator()(const Bytes& b) const noexcept;
};

class Storage {
public:
    virtual ~Storage() = default;
    virtual std::optional<Bytes> get(ByteView key) const = 0;
    virtual void put(Bytes key, Bytes value) = 0;
    // Removing an absent key is not an error.
    virtual void erase(ByteView key) = 0;
};

// The in-memory provider: an unordered map behind a reader-writer lock, whose
// whole content can be read and replaced (the agent packs it into its state
// blob at the end of a run and unpacks it at the start).
//
// Besides decoded values it can hold values still in the text they were
// loaded from, each decoded only when it is read: a run loads every record
// of an account and reads a few of them. Such a text is handed over already
// checked, so that decoding it cannot fail, and it must stay valid (and
// unchanged) as long as the storage holds it. A key is in at most one of
// the two maps; put and erase end a deferred entry.
class MemoryStorage final : public Storage {
public:
    using Map = std::unordered_map<Bytes, Bytes, BytesHash>;
    using DeferredMap = std::unordered_map<Bytes, std::string_view, BytesHash>;
    using Decoder = Bytes (*)(std::string_view text);

    std::optional<Bytes> get(ByteView key) const override;
    void put(Bytes key, Bytes value) override;
    void erase(ByteView key) override;

    std::size_t size() const;
    // Visits every entry under the read lock, decoded entries in the map's
    // iteration order, then deferred ones (each decoded for the visit and
    // wiped after it).
    void for_each(const std::function<void(const Bytes& key, const Bytes& value)>& visit) const;
    // As for_each, without decoding: a deferred entry is visited with no
    // value and its text.
    void for_each_stored(
        const std::function<void(const Bytes& key, const Bytes* value, std::string_view text)>& visit) const;
    // Direct access for bulk loading; the caller must not share the storage
    // meanwhile, and must keep a key out of both maps at once.
    Map& unsynchronized_map() { return map_; }
    DeferredMap& unsynchronized_deferred(Decoder decode) {
        decode_ = decode;
        return deferred_;
    }

private:
    mutable std::shared_mutex mu_;
    Map map_;
    DeferredMap deferred_;
    Decoder decode_ = nullptr;
};

}  // namespace tv::mls
