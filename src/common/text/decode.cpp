#include "common/text/decode.hpp"

#include "common/text/decoders.hpp"
#include "common/text/tables.hpp"

namespace tv::text {

namespace detail {

void single_byte(const std::uint16_t* table, const std::uint8_t* in, std::size_t n, Out& out) {
    // Each upper byte's UTF-8 form (U+FFFD where the index has nothing),
    // worked out once per call, so the loop only copies.
    std::uint32_t utf8[128];
    std::uint8_t length[128];
    for (int b = 0; b < 128; ++b) {
        char buf[4] = {};
        Out w(buf);
        if (table[b] == 0) {
            w.error();
        } else {
            w.code_point(table[b]);
        }
        length[b] = static_cast<std::uint8_t>(w.end() - buf);
        std::memcpy(&utf8[b], buf, 4);
    }
    std::size_t i = 0;
    for (;;) {
        out.ascii_run(in, n, i);
        while (i < n && in[i] >= 0x80) {
            const std::uint8_t b = in[i++] - 0x80;
            out.raw4(utf8[b], length[b]);
        }
        if (i == n) return;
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

void run_decoder(Encoding e, const std::uint8_t* in, std::size_t n, detail::Out& w) {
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
}

}  // namespace

std::string decode_without_bom(Encoding e, std::string_view bytes) {
    std::string text;
    // Worst case: three bytes (U+FFFD or a BMP character) per input byte,
    // plus one U+FFFD for input that ends mid-sequence. The buffer is not
    // cleared first: the decoder writes what is kept.
    text.resize_and_overwrite(bytes.size() * 3 + 3, [&](char* buf, std::size_t) {
        detail::Out w(buf);
        run_decoder(e, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), w);
        return static_cast<std::size_t>(w.end() - buf);
    });
    return text;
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
