#pragma once
// The vector kinds the runner knows. Each kind's file registers one function
// that checks a single case (one element of the vector file's array).
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::mls::vectors {

// A case for a cipher suite this library does not implement: public vector
// files cover every suite, and such cases are skipped rather than failed.
inline constexpr Sentinel kOtherSuite{"cipher suite not implemented here"};

using CaseCheck = Status (*)(const nlohmann::json& c);
using Check = CaseCheck;

// Returns true so that it can initialise a namespace-scope constant.
bool register_kind(std::string_view kind, CaseCheck check);
CaseCheck find_kind(std::string_view kind);

// The hex-encoded binary field `name` of `c`.
Result<Bytes> hex_field(const nlohmann::json& c, std::string_view name);
// The unsigned integer field `name` of `c`.
Result<std::uint64_t> uint_field(const nlohmann::json& c, std::string_view name);
// Fails with "<what>: got <hex>, want <hex>" when they differ.
Status expect_equal(std::string_view what, ByteView got, ByteView want);
inline Status expect_eq(std::string_view what, ByteView got, ByteView want) { return expect_equal(what, got, want); }

}  // namespace tv::mls::vectors
