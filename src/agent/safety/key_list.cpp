/*
 * Turns a list of keys into one byte string that does not depend on their order or on repeats:
 * keys are sorted, duplicates dropped, and each is written after its length. An empty list gives
 * empty output.
 */
#include "agent/safety/key_list.hpp"

#include <algorithm>

#include "agent/safety/sha512.hpp"

namespace tv::agent::safety {

Bytes serialise_key_list(const std::vector<Bytes>& keys) {
    std::vector<Sha512Digest> stand_ins;
    // Counts the long keys exactly, because `views` points into these digests: if push_back had to
    // reallocate, the earlier views would dangle.
    stand_ins.reserve(std::ranges::count_if(keys, [](const Bytes& k) { return k.size() > kMaxKeyLength; }));
    std::vector<ByteView> views;
    views.reserve(keys.size());
    for (const Bytes& k : keys) {
        if (k.size() > kMaxKeyLength) {
            Sha512 sha;
            stand_ins.push_back(sha.hash(k, {}));
            views.emplace_back(stand_ins.back());
        } else {
            views.emplace_back(k);
        }
    }
    // Unsigned byte order; a key that is a prefix of another sorts first.
    const auto less = [](ByteView a, ByteView b) { return std::ranges::lexicographical_compare(a, b); };
    const auto same = [](ByteView a, ByteView b) { return std::ranges::equal(a, b); };
    std::ranges::sort(views, less);
    // std::unique drops only neighbouring equals, so it relies on the sort just above.
    views.erase(std::unique(views.begin(), views.end(), same), views.end());

    std::size_t total = 0;
    for (ByteView v : views) total += 2 + v.size();
    Bytes out;
    out.reserve(total);
    for (ByteView v : views) {
        // The length is two bytes, high byte first: a 32-byte key is preceded by 0x00 0x20.
        out.push_back(static_cast<std::uint8_t>(v.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(v.size()));
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

}  // namespace tv::agent::safety
