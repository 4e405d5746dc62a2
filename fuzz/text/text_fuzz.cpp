// The decoders and the HTML sniffer over arbitrary bytes: the first byte
// picks the encoding. Every output must be valid UTF-8 within the decoders'
// buffer bound, and sniffing must always answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text/decode.hpp"
#include "common/text/html_sniff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto e = static_cast<tv::text::Encoding>(data[0] % tv::text::kEncodingCount);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string out = tv::text::decode_without_bom(e, bytes);
    if (out.size() > bytes.size() * 3 + 3) std::abort();
    if (tv::text::decode_without_bom(tv::text::Encoding::UTF_8, out) != out) std::abort();
    const auto sniffed = tv::text::sniff_html_encoding(bytes, "");
    (void)tv::text::decode(bytes, sniffed.encoding);
    return 0;
}
