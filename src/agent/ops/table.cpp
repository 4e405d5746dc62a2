/*
 * Wipes a string's bytes, then swaps it empty to free them.
 */
#include "agent/ops/table.hpp"

namespace tv::agent::ops::detail {

void release_input(std::string& input) {
    secure_wipe(input.data(), input.size());
    // clear() would keep the buffer allocated.
    std::string().swap(input);
}

}  // namespace tv::agent::ops::detail
