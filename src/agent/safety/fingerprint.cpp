/*
 * Hashes a serialised key list many times over into a short fingerprint, then turns that into
 * decimal digits chunk by chunk.
 */
#include "agent/safety/fingerprint.hpp"

#include <algorithm>

#include "agent/safety/sha512.hpp"

namespace tv::agent::safety {

Fingerprint fingerprint(ByteView serialised_list) {
    Sha512 sha;
    const std::uint8_t version[1] = {kSafetyNumberVersion};
    Sha512Digest h = sha.hash(version, serialised_list);
    // The list goes into each round again, so no round can be worked out from the digest alone.
    for (int i = 0; i < kFingerprintIterations; ++i) h = sha.hash(h, serialised_list);
    Fingerprint fp{};
    std::copy_n(h.begin(), fp.size(), fp.begin());
    return fp;
}

std::string chunk_digits(std::uint64_t value) {
    std::string out(5, '0');
    // Keeps the last five digits: 100007 becomes 7 and comes out as "00007".
    value %= 100000;
    for (int i = 4; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out;
}

std::string fingerprint_digits(const Fingerprint& fp) {
    std::string out;
    out.reserve(30);
    for (std::size_t chunk = 0; chunk < 6; ++chunk) {
        std::uint64_t value = 0;
        // Five bytes make 40 bits, which fit the 64-bit value: bytes 0, 0, 1, 0, 2 give 65538.
        for (std::size_t i = 0; i < 5; ++i) value = value << 8 | fp[chunk * 5 + i];
        out += chunk_digits(value);
    }
    return out;
}

}  // namespace tv::agent::safety
