/*
 * Lets the caller's random source fill a 16-byte buffer, which is encoded only after the fill has
 * succeeded.
 */
#include "host/features/notify/id.hpp"

#include <array>

#include "common/hex.hpp"

namespace tv::host::notify {

Result<std::string> new_id(const RandomFill& fill) {
    std::array<std::uint8_t, 16> bytes{};
    if (auto st = fill(bytes); !st) return fail(Error::prefixed("notify: mint id: ", st.error()));
    return hex::encode(ByteView(bytes.data(), bytes.size()));
}

}  // namespace tv::host::notify
