/*
 * Keeps one sealing key in the secret store and makes it on first demand. Both public functions
 * take the same mutex and then read through lookup_key, so within the process a search never
 * overlaps a creation, and two first callers cannot each make a key.
 */
#include "host/keystore/seal_key.hpp"

#include <mutex>

#include "common/random.hpp"
#include "host/keystore/seal.hpp"
#include "host/secrets/service.hpp"

namespace tv::host::keystore {
namespace {

constexpr std::string_view kLabel = "Tessivane keystore sealing key";

// Lookup and store both take the item from here, so a stored key is found again under the same
// attributes.
secrets::ItemRef key_item() { return {kSealKeySchema, kSealKeyAttribute, kSealKeyAttributeValue}; }

std::mutex& creation_mutex() {
    static std::mutex mu;
    return mu;
}

// Tells three cases apart: an error, an empty optional for no key, and the key. It takes no lock
// itself; callers hold creation_mutex, which is not recursive.
Result<std::optional<SealKey>> lookup_key() {
    auto found = secrets::lookup(key_item());
    if (!found) return fail(Error::prefixed("keystore: read sealing key: ", found.error()));
    if (!*found) return std::optional<SealKey>{};
    SealKey key(std::move(**found));
    // A key of another length was not made by us; refuse it rather than
    // stretch or cut it, and never print it.
    if (key.bytes().size() != kSealKeyBytes) return fail("keystore: sealing key in the secret store has the wrong length");
    return std::optional<SealKey>(std::move(key));
}

}  // namespace

Result<std::optional<SealKey>> find_seal_key() {
    std::lock_guard lock(creation_mutex());
    return lookup_key();
}

Result<SealKey> get_or_create_seal_key() {
    std::lock_guard lock(creation_mutex());
    auto existing = lookup_key();
    // A failed read does not mean there is no key, so it must not lead to making another.
    if (!existing) return fail(existing.error());
    if (*existing) return std::move(**existing);
    auto fresh = random_bytes(kSealKeyBytes);
    if (!fresh) return fail(fresh.error());
    SealKey key(std::move(*fresh));
    // Stored before it is returned: a key that could not be saved is never handed out for sealing.
    if (auto st = secrets::store(key_item(), kLabel, key.bytes(), "application/octet-stream"); !st) {
        return fail(Error::prefixed("keystore: store sealing key: ", st.error()));
    }
    return key;
}

}  // namespace tv::host::keystore
