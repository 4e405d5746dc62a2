#include "instance/wire/key_package_facts.hpp"

#include <limits>

namespace tv::instance {

KeyPackageFacts key_package_facts(const mls::KeyPackage& kp) {
    // The lifetime is in seconds; far-future ends are kept at the largest
    // time rather than wrapped around into the past.
    constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
    const std::uint64_t not_after = kp.leaf_node.lifetime.not_after;
    const std::int64_t expires_at = not_after >= kMaxSeconds ? std::numeric_limits<std::int64_t>::max()
                                                              : static_cast<std::int64_t>(not_after) * 1000;
    return {kp.leaf_node.signature_key, expires_at};
}

std::optional<KeyPackageFacts> key_package_facts(ByteView bytes) {
    auto kp = mls::decode_from_bytes<mls::KeyPackage>(bytes);
    if (!kp) return std::nullopt;
    return key_package_facts(*kp);
}

}  // namespace tv::instance
