#pragma once
// The pieces of JSON text the agent writes by hand: strings and base64
// strings appended straight into the one buffer of a reply, so that a
// multi-megabyte state is encoded once, not copied and escaped again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"

namespace tv::agent::wire {

// `text` as a JSON string literal: quotes, backslashes and control characters
// escaped; bytes that are not valid UTF-8 become U+FFFD so the output is
// always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// The most bytes append_json_string can write for `text`.
inline std::size_t json_string_bound(std::string_view text) { return 2 + 6 * text.size(); }

// Appends the standard base64 (with padding) of `data` to `out`. The agent's
// own encoder because the state, its largest output, is encoded straight
// into the reply rather than into a string of its own first.
void append_base64(std::string& out, ByteView data);
inline std::size_t base64_size(std::size_t n) { return (n + 2) / 3 * 4; }

// The bytes of standard base64 text with canonical padding, decoded in one
// pass into a buffer of the exact size; nothing when the text is not such
// base64 (the caller then asks the common decoder, which says why). The
// state is the largest input the agent reads, and it arrives as base64.
std::optional<Bytes> decode_base64_fast(std::string_view text);

// The code that does the bulk of the two above: portable code, or AVX2
// vector code where the processor has it (chosen at run time, the default).
// Both give the same bytes and refuse the same texts.
enum class Base64Kernel { portable, avx2 };
bool base64_kernel_available(Base64Kernel kernel);
void append_base64(std::string& out, ByteView data, Base64Kernel kernel);
std::optional<Bytes> decode_base64_fast(std::string_view text, Base64Kernel kernel);

}  // namespace tv::agent::wire
