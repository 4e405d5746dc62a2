#pragma once
// Identifiers of storage records that are keyed by a byte string (a group id,
// a key package reference): the compact JSON {"value":{"vec":[...]}} with
// each byte as a decimal number, e.g. {"value":{"vec":[1,2]}} for bytes 1, 2.
#include <string>

#include "common/bytes.hpp"

namespace tv::mls {

std::string vec_identifier_json(ByteView bytes);

}  // namespace tv::mls
