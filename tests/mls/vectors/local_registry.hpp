#pragma once
// TODO(mls): switch to the shared vector runner's registry once it lands on
// the `mls` branch; this stand-in keeps the tree and key schedule kinds
// runnable until then. Each kind checks one test case (one element of the
// JSON array) and returns an error naming the first mismatch.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::mls::vectors {

using Check = Status (*)(const nlohmann::json& test_case);
bool register_kind(std::string_view kind, Check check);

// Field helpers: a missing field or bad hex fails with the field's name.
Result<Bytes> hex_field(const nlohmann::json& j, std::string_view name);
Result<std::uint64_t> uint_field(const nlohmann::json& j, std::string_view name);
// Fails with "<what>: got <hex>, want <hex>" when the two differ.
Status expect_eq(std::string_view what, ByteView got, ByteView want);

}  // namespace tv::mls::vectors
