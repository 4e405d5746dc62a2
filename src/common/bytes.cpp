/*
 * Wipes memory and compares tags; equal_ct ORs all byte differences together, so its loop never
 * stops at the first mismatch.
 */
#include "common/bytes.hpp"

#include <cstring>

namespace tv {

void secure_wipe(void* p, std::size_t n) {
    if (p == nullptr || n == 0) return;
    explicit_bzero(p, n);
}

bool equal_ct(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    volatile std::uint8_t acc = 0;
    for (std::size_t i = 0; i < a.size(); ++i) acc = acc | (a[i] ^ b[i]);
    return acc == 0;
}

}  // namespace tv
