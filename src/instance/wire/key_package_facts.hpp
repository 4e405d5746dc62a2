#pragma once
// What the instance keeps beside a published key package: the leaf's
// signature key (packages of an earlier identity of the device are dropped
// when another key is published) and the end of the leaf's lifetime (a
// package past it is never handed out).
#include <cstdint>
#include <optional>

#include "common/bytes.hpp"
#include "mls/messages/key_package.hpp"

namespace tv::instance {

struct KeyPackageFacts {
    Bytes signature_key;
    std::int64_t expires_at = 0;  // milliseconds since the Unix epoch
};

KeyPackageFacts key_package_facts(const mls::KeyPackage& kp);
// nullopt when the bytes are not exactly one KeyPackage.
std::optional<KeyPackageFacts> key_package_facts(ByteView bytes);

}  // namespace tv::instance
