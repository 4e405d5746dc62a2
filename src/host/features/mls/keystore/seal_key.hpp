#pragma once
// The per-user sealing key of the keystore files: 32 random bytes kept in the
// Secret Service under a schema of its own, so that the page's secret store
// (which looks up only its own schema) can never read or overwrite it.
#include <optional>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::host::keystore {

inline constexpr std::string_view kSealKeySchema = "cloud.tessivane.desktop.keystore";
inline constexpr std::string_view kSealKeyAttribute = "purpose";
inline constexpr std::string_view kSealKeyAttributeValue = "state-sealing-key";

// Key bytes that are wiped when they go out of scope.
class SealKey {
public:
    explicit SealKey(Bytes bytes) : bytes_(std::move(bytes)) {}
    SealKey(SealKey&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SealKey(const SealKey&) = delete;
    SealKey& operator=(const SealKey&) = delete;
    SealKey& operator=(SealKey&&) = delete;
    ~SealKey() { secure_wipe(bytes_); }
    ByteView bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// Making the key is serialised across the user's processes by an exclusive
// lock on this file in <config>/Tessivane, beside the host folders (no host
// name starts with a dot). Without it two processes saving for the first
// time could each store a key, and the files sealed under the one replaced
// would never open again.
inline constexpr std::string_view kSealKeyLockFile = ".seal-key.lock";

// The existing key, or nullopt when none has been made yet.
Result<std::optional<SealKey>> find_seal_key();
// The existing key, or a new one stored first. Serialised within the process
// and, through the lock file, with every other process of the user, so two
// first saves cannot each create (and one lose) a key.
Result<SealKey> get_or_create_seal_key();

}  // namespace tv::host::keystore
