#include "common/text/decode.hpp"

#include "common/text/decoders.hpp"
#include "common/text/tables.hpp"

namespace tv::text {

namespace detail {

void single_byte(const std::uint16_t* table, const std::uint8_t* in, std::size_t n, Out& out) {
    std::size_t i = 0;
    for (;;) {
        out.ascii_run(in, n, i);
        if (i == n) return;
        const std::uint16_t cp = table[in[i++] - 0x80];
        if (cp == 0) {
            out.error();
        } else {
            out.code_point(cp);
        }
    }
}

}  // namespace detail

namespace {

void x_user_defined(const std::uint8_t* in, std::size_t n, detail::Out& out) {
    for (std::size_t i = 0; i < n; ++i) {
        if (in[i] < 0x80) {
            out.byte(in[i]);
        } else {
            out.code_point(0xF780 + in[i] - 0x80);
        }
    }
}

// One error for the whole input, if there is any input; then the end.
void replacement(const std::uint8_t*, std::size_t n, detail::Out& out) {
    if (n > 0) out.error();
}

}  // namespace

std::string decode_without_bom(Encoding e, std::string_view bytes) {
    std::string out;
    // Worst case: three bytes (U+FFFD or a BMP character) per input byte,
    // plus one U+FFFD for input that ends mid-sequence.
    out.resize(bytes.size() * 3 + 3);
    detail::Out w(out.data());
    const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    switch (e) {
        case Encoding::UTF_8: detail::utf8(in, n, w); break;
        case Encoding::UTF_16BE: detail::utf16be(in, n, w); break;
        case Encoding::UTF_16LE: detail::utf16le(in, n, w); break;
        case Encoding::GBK:
        case Encoding::gb18030: detail::gb18030(in, n, w); break;
        case Encoding::Big5: detail::big5(in, n, w); break;
        case Encoding::EUC_JP: detail::euc_jp(in, n, w); break;
        case Encoding::ISO_2022_JP: detail::iso_2022_jp(in, n, w); break;
        case Encoding::Shift_JIS: detail::shift_jis(in, n, w); break;
        case Encoding::EUC_KR: detail::euc_kr(in, n, w); break;
        case Encoding::replacement: replacement(in, n, w); break;
        case Encoding::x_user_defined: x_user_defined(in, n, w); break;
        default: detail::single_byte(tables::kSingleByte[static_cast<std::size_t>(e)], in, n, w); break;
    }
    out.resize(static_cast<std::size_t>(w.end() - out.data()));
    return out;
}

std::optional<Encoding> bom_sniff(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return Encoding::UTF_8;
    if (bytes.starts_with("\xFE\xFF")) return Encoding::UTF_16BE;
    if (bytes.starts_with("\xFF\xFE")) return Encoding::UTF_16LE;
    return std::nullopt;
}

Decoded decode(std::string_view bytes, Encoding fallback) {
    Encoding e = fallback;
    if (auto bom = bom_sniff(bytes)) {
        e = *bom;
        bytes.remove_prefix(e == Encoding::UTF_8 ? 3 : 2);
    }
    return {e, decode_without_bom(e, bytes)};
}

}  // namespace tv::text
