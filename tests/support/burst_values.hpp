#pragma once
// The two values the burst writer alternates between: large enough that a
// write takes many system calls, and different in every byte, so that any
// mix of the two (a torn write) is told apart from either.
#include <string>

namespace tv::test {

inline std::string burst_value(unsigned which) {
    const std::size_t size = which == 0 ? 300 * 1024 : 200 * 1024 + 17;
    std::string v(size, '\0');
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<char>(which == 0 ? 'a' + i % 13 : 'N' + i % 11);
    return v;
}

}  // namespace tv::test
