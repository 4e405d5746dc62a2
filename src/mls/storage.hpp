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
class MemoryStorage final : public Storage {
public:
    using Map = std::unordered_map<Bytes, Bytes, BytesHash>;

    std::optional<Bytes> get(ByteView key) const override;
    void put(Bytes key, Bytes value) override;
    void erase(ByteView key) override;

    std::size_t size() const;
    // Visits every entry under the read lock, in the map's iteration order.
    void for_each(const std::function<void(const Bytes& key, const Bytes& value)>& visit) const;
    // Direct access for bulk loading; the caller must not share the storage meanwhile.
    Map& unsynchronized_map() { return map_; }

private:
    mutable std::shared_mutex mu_;
    Map map_;
};

}  // namespace tv::mls
