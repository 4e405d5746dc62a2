#pragma once
// Identifiers and values of the library's storage records.
//
// Records keyed by a byte string (a group id, a key package reference) use
// the compact JSON {"value":{"vec":[...]}} with each byte as a decimal
// number, e.g. {"value":{"vec":[1,2]}} for bytes 1, 2. Record values are a
// JSON string holding the standard base64 of the record's binary body.
#include <string>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::mls {

std::string vec_identifier_json(ByteView bytes);

// "<base64 of body>", in a buffer sized once so that growth leaves no copy of
// the secrets a body may carry.
Bytes record_value(ByteView body);
// The body inside a value record_value() wrote. Base64 needs no JSON
// escapes, so a value of any other shape is not one of ours.
Result<Bytes> record_body(ByteView value);

}  // namespace tv::mls
