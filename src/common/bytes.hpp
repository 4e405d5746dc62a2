#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_chars(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string to_string(ByteView b) { return std::string(b.begin(), b.end()); }

// Overwrites memory in a way the optimiser may not drop.
void secure_wipe(void* p, std::size_t n);
inline void secure_wipe(Bytes& b) { secure_wipe(b.data(), b.size()); }

// Constant-time equality for tags and MACs (length is not secret).
bool equal_ct(ByteView a, ByteView b);

}  // namespace tv
