/*
 * Builds versioned record keys and keeps records in two hash maps, one of decoded values and one
 * of texts decoded on reading. Lookups try the decoded map first, and a write drops the deferred
 * entry of the same key so that no outdated text stays behind. Readers share the lock and writers
 * hold it alone. Visitors run with the lock held, so a callback must not call put or erase on the
 * same storage.
 */
#include "mls/storage.hpp"

#include <mutex>

namespace tv::mls {

Bytes storage_key(std::string_view label, std::string_view identifier_json) {
    Bytes key;
    key.reserve(label.size() + identifier_json.size() + 2);
    key.insert(key.end(), label.begin(), label.end());
    key.insert(key.end(), identifier_json.begin(), identifier_json.end());
    key.push_back(static_cast<std::uint8_t>(kStorageVersion >> 8));
    key.push_back(static_cast<std::uint8_t>(kStorageVersion & 0xFF));
    return key;
}

std::size_t BytesHash::operator()(const Bytes& b) const noexcept {
    // FNV-1a: keys are short and not attacker-chosen in bulk.
    std::uint64_t h = 1469598103934665603ULL;
    for (std::uint8_t c : b) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(h);
}

std::optional<Bytes> MemoryStorage::get(ByteView key) const {
    std::shared_lock lock(mu_);
    const Bytes k(key.begin(), key.end());
    if (auto it = map_.find(k); it != map_.end()) return it->second;
    // The result is not moved into map_, since only the shared lock is held here; a deferred key
    // is decoded again on each get.
    if (auto it = deferred_.find(k); it != deferred_.end()) return decode_(it->second);
    return std::nullopt;
}

void MemoryStorage::put(Bytes key, Bytes value) {
    std::unique_lock lock(mu_);
    // Has to come before the insert, which moves key away.
    if (!deferred_.empty()) deferred_.erase(key);
    map_.insert_or_assign(std::move(key), std::move(value));
}

void MemoryStorage::erase(ByteView key) {
    std::unique_lock lock(mu_);
    const Bytes k(key.begin(), key.end());
    map_.erase(k);
    deferred_.erase(k);
}

std::size_t MemoryStorage::size() const {
    std::shared_lock lock(mu_);
    return map_.size() + deferred_.size();
}

void MemoryStorage::for_each(const std::function<void(const Bytes&, const Bytes&)>& visit) const {
    std::shared_lock lock(mu_);
    for (const auto& [k, v] : map_) visit(k, v);
    for (const auto& [k, text] : deferred_) {
        Bytes v = decode_(text);
        visit(k, v);
        secure_wipe(v);
    }
}

void MemoryStorage::for_each_stored(
    const std::function<void(const Bytes&, const Bytes*, std::string_view)>& visit) const {
    std::shared_lock lock(mu_);
    for (const auto& [k, v] : map_) visit(k, &v, {});
    for (const auto& [k, text] : deferred_) visit(k, nullptr, text);
}

}  // namespace tv::mls
