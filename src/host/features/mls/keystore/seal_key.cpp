#include "host/features/mls/keystore/seal_key.hpp"

#include <sys/file.h>

#include <cerrno>
#include <mutex>

#include "common/random.hpp"
#include "common/unique_fd.hpp"
#include "common/user_dirs.hpp"
#include "host/base/files/private_dir.hpp"
#include "host/features/mls/keystore/seal.hpp"
#include "host/base/secrets/service.hpp"

namespace tv::host::keystore {
namespace {

constexpr std::string_view kLabel = "Tessivane keystore sealing key";

secrets::ItemRef key_item() { return {kSealKeySchema, kSealKeyAttribute, kSealKeyAttributeValue}; }

std::mutex& creation_mutex() {
    static std::mutex mu;
    return mu;
}

// Holds the lock file shared by every process of the user (the same config
// folder) while the key is made; closing the file releases the lock.
Result<UniqueFd> lock_creation() {
    auto config = user_config_dir();
    if (!config) return fail(config.error());
    const auto dir = *config / "Tessivane";
    if (auto st = files::make_private_dirs(dir); !st) return fail(st.error());
    const auto file = dir / kSealKeyLockFile;
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return fail("open " + file.string() + ": " + errno_text(errno));
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail("lock " + file.string() + ": " + errno_text(errno));
    }
    return fd;
}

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
    if (!existing) return fail(existing.error());
    if (*existing) return std::move(**existing);
    // None yet. Another process may be making one right now: take the lock
    // they take too, and look again under it before making our own.
    auto creation = lock_creation();
    if (!creation) return fail(Error::prefixed("keystore: lock sealing key creation: ", creation.error()));
    auto made_meanwhile = lookup_key();
    if (!made_meanwhile) return fail(made_meanwhile.error());
    if (*made_meanwhile) return std::move(**made_meanwhile);
    auto fresh = random_bytes(kSealKeyBytes);
    if (!fresh) return fail(fresh.error());
    SealKey key(std::move(*fresh));
    if (auto st = secrets::store(key_item(), kLabel, key.bytes(), "application/octet-stream"); !st) {
        return fail(Error::prefixed("keystore: store sealing key: ", st.error()));
    }
    return key;
}

}  // namespace tv::host::keystore
