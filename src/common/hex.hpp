#pragma once
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::hex {

std::string encode(ByteView data);  // lower case
// Accepts upper and lower case digits; an odd length or another character fails.
Result<Bytes> decode(std::string_view text);

}  // namespace tv::hex
