#pragma once
// The decoders' shared plumbing (internal). Each decoder reads all of its
// input at once and writes UTF-8 through Out into a buffer sized for the
// worst case (3 output bytes per input byte, plus one U+FFFD at the end), so
// the inner loops never check capacity. raw4 stores four bytes for one input
// byte: at input byte k at most 3k bytes are out, so the store ends by
// 3k + 4 <= 3n + 1, inside the buffer. "Restore bytes to the queue" in the
// standard's algorithms is stepping the read position back: the restored
// bytes are always the ones read last.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tv::text::detail {

class Out {
public:
    explicit Out(char* p) : p_(p) {}
    char* end() const { return p_; }

    void byte(std::uint8_t b) { *p_++ = static_cast<char>(b); }
    void code_point(std::uint32_t c) {
        if (c < 0x80) {
            *p_++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *p_++ = static_cast<char>(0xC0 | (c >> 6));
            *p_++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *p_++ = static_cast<char>(0xE0 | (c >> 12));
            *p_++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p_++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *p_++ = static_cast<char>(0xF0 | (c >> 18));
            *p_++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p_++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p_++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // The first `length` bytes of `bytes` (memory order), written as four.
    void raw4(std::uint32_t bytes, std::uint8_t length) {
        std::memcpy(p_, &bytes, 4);
        p_ += length;
    }
    void error() {
        *p_++ = static_cast<char>(0xEF);
        *p_++ = static_cast<char>(0xBF);
        *p_++ = static_cast<char>(0xBD);
    }
    // Copies the run of ASCII bytes at in[i...], eight at a time while it can.
    void ascii_run(const std::uint8_t* in, std::size_t n, std::size_t& i) {
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, in + i, 8);
            if ((w & 0x8080808080808080ull) != 0) break;
            std::memcpy(p_, &w, 8);
            p_ += 8;
            i += 8;
        }
        while (i < n && in[i] < 0x80) *p_++ = static_cast<char>(in[i++]);
    }

private:
    char* p_;
};

// An index's code point for `pointer`, 0 when it has none.
template <class T>
std::uint32_t index_code_point(const T* index, std::size_t size, std::uint32_t pointer) {
    return pointer < size ? index[pointer] : 0;
}

using Decoder = void (*)(const std::uint8_t* in, std::size_t n, Out& out);

void utf8(const std::uint8_t* in, std::size_t n, Out& out);
void utf16be(const std::uint8_t* in, std::size_t n, Out& out);
void utf16le(const std::uint8_t* in, std::size_t n, Out& out);
void gb18030(const std::uint8_t* in, std::size_t n, Out& out);
void big5(const std::uint8_t* in, std::size_t n, Out& out);
void euc_jp(const std::uint8_t* in, std::size_t n, Out& out);
void iso_2022_jp(const std::uint8_t* in, std::size_t n, Out& out);
void shift_jis(const std::uint8_t* in, std::size_t n, Out& out);
void euc_kr(const std::uint8_t* in, std::size_t n, Out& out);
void single_byte(const std::uint16_t* table, const std::uint8_t* in, std::size_t n, Out& out);

}  // namespace tv::text::detail
