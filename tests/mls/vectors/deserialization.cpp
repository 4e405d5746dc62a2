// "deserialization": the variable-length vector size headers decode to the
// given lengths, and our writer produces the same header for that length.
#include "mls/codec/reader.hpp"
#include "mls/codec/writer.hpp"
#include "registry.hpp"

namespace tv::mls::vectors {
namespace {

Status check(const nlohmann::json& c) {
    TV_TRY(header, hex_field(c, "vlbytes_header"));
    const auto want = c.at("length").get<std::size_t>();
    codec::Reader r(*header);
    std::size_t n = 0;
    r.varint(n);
    TV_TRY_STATUS(r.finish());
    if (n != want) return fail("decoded length " + std::to_string(n) + ", want " + std::to_string(want));
    codec::Writer w;
    w.varint(want);
    TV_TRY(encoded, std::move(w).finish());
    return expect_equal("re-encoded header", *encoded, *header);
}

const bool registered = register_kind("deserialization", check);

}  // namespace
}  // namespace tv::mls::vectors
