#pragma once
// Keys and values of the KV burst: every (key, generation) pair has its own
// content and length, so a value that is cut short, mixed with another or
// belongs to another write never equals the one expected.
#include <string>

namespace tv::test {

inline std::string kv_burst_key(int key) { return "burst-" + std::to_string(key); }

inline std::string kv_burst_value(int key, long generation) {
    const std::string head = "key " + std::to_string(key) + " generation " + std::to_string(generation) + ";";
    const std::size_t size = 24 * 1024 + static_cast<std::size_t>((key * 7919L + generation * 104729L) % (96 * 1024));
    std::string v = head;
    v.reserve(size);
    for (std::size_t i = head.size(); i < size; ++i) {
        v.push_back(static_cast<char>('A' + (i + static_cast<std::size_t>(key) * 3 + static_cast<std::size_t>(generation)) % 26));
    }
    return v;
}

}  // namespace tv::test
