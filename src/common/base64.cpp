#include "common/base64.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "common/base64_avx2.hpp"

namespace tv::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two base64 symbols for each 12-bit value: one lookup per half of a group
// of three bytes.
struct PairTable {
    std::array<std::array<char, 2>, 4096> pair{};
};
constexpr PairTable make_pair_table() {
    PairTable t{};
    for (int v = 0; v < 4096; ++v) t.pair[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
    return t;
}
constexpr PairTable kPairs = make_pair_table();

// Each symbol's six bits; 0x80 for anything else (padding included).
struct SymbolTable {
    std::array<std::uint8_t, 256> bits{};
};
constexpr SymbolTable make_symbol_table() {
    SymbolTable t{};
    for (auto& b : t.bits) b = 0x80;
    for (int i = 0; i < 64; ++i) t.bits[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}
constexpr SymbolTable kSymbols = make_symbol_table();

// For each position in a group of four symbols, each symbol's six bits
// already shifted to their place in the group's 24 bits; anything that is
// not a symbol sets the top byte, which no OR of valid entries reaches.
struct PlacedTable {
    std::array<std::array<std::uint32_t, 256>, 4> at{};
};
constexpr PlacedTable make_placed_table() {
    PlacedTable t{};
    for (int pos = 0; pos < 4; ++pos) {
        for (int c = 0; c < 256; ++c) {
            const std::uint8_t b = kSymbols.bits[c];
            t.at[pos][c] = b == 0x80 ? 0xFF000000U : std::uint32_t{b} << (18 - 6 * pos);
        }
    }
    return t;
}
constexpr PlacedTable kPlaced = make_placed_table();

Kernel best_kernel() {
    return avx2::supported() ? Kernel::avx2 : Kernel::portable;
}

}  // namespace

bool kernel_available(Kernel kernel) {
    return kernel == Kernel::portable || avx2::supported();
}

void append(std::string& out, ByteView data) { append(out, data, best_kernel()); }

std::optional<Bytes> decode_canonical(std::string_view text) { return decode_canonical(text, best_kernel()); }

void append(std::string& out, ByteView data, Kernel kernel) {
    const std::size_t start = out.size();
    const std::size_t n = encoded_size(data.size());
    out.resize_and_overwrite(start + n, [&](char* base, std::size_t) {
        char* p = base + start;
        std::size_t i = 0;
        if (kernel == Kernel::avx2 && avx2::supported()) {
            i = avx2::encode_blocks(data.data(), data.size(), p);
            p += i / 3 * 4;
        }
        // Six bytes at a time, read as one eight-byte word (its last two
        // bytes unused), while eight bytes remain to read.
        for (; i + 8 <= data.size(); i += 6) {
            std::uint64_t w;
            std::memcpy(&w, data.data() + i, 8);
            if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
            const auto half = [&](unsigned shift) { return kPairs.pair[(w >> shift) & 0xFFF].data(); };
            std::memcpy(p, half(52), 2);
            std::memcpy(p + 2, half(40), 2);
            std::memcpy(p + 4, half(28), 2);
            std::memcpy(p + 6, half(16), 2);
            p += 8;
        }
        for (; i + 3 <= data.size(); i += 3) {
            const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
            std::memcpy(p, kPairs.pair[v >> 12].data(), 2);
            std::memcpy(p + 2, kPairs.pair[v & 0xFFF].data(), 2);
            p += 4;
        }
        const std::size_t rest = data.size() - i;
        if (rest > 0) {
            std::uint32_t v = std::uint32_t{data[i]} << 16;
            if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
            *p++ = kAlphabet[(v >> 18) & 63];
            *p++ = kAlphabet[(v >> 12) & 63];
            *p++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
            *p++ = '=';
        }
        return start + n;
    });
}

std::optional<Bytes> decode_canonical(std::string_view text, Kernel kernel) {
    if (text.empty()) return Bytes{};
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    Bytes out(text.size() / 4 * 3 - pad);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* o = out.data();
    const std::size_t full = text.size() / 4 - (pad ? 1 : 0);
    std::uint32_t bad = 0;
    const auto group = [&](const unsigned char* g) {
        const std::uint32_t v =
            kPlaced.at[0][g[0]] | kPlaced.at[1][g[1]] | kPlaced.at[2][g[2]] | kPlaced.at[3][g[3]];
        bad |= v;
        return v;
    };
    // All groups but the last full one store four bytes, the fourth
    // overwritten by the next group; the last stores its three exactly.
    std::size_t q = 0;
    bool all_symbols = true;
    if (kernel == Kernel::avx2 && avx2::supported()) {
        q = avx2::decode_blocks(in, full, o, all_symbols);
        in += 4 * q;
        o += 3 * q;
    }
    for (; q + 1 < full; ++q, in += 4, o += 3) {
        const std::uint32_t w = group(in) << 8;
        const std::uint32_t first_byte_first = std::endian::native == std::endian::big ? w : std::byteswap(w);
        std::memcpy(o, &first_byte_first, 4);
    }
    if (q < full) {
        const std::uint32_t v = group(in);
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
        in += 4;
        o += 3;
    }
    bad = (bad >> 24) != 0 || !all_symbols ? 0x80 : 0;
    if (pad) {
        const std::uint32_t a = kSymbols.bits[in[0]], b = kSymbols.bits[in[1]];
        const std::uint32_t c = pad == 1 ? kSymbols.bits[in[2]] : 0;
        bad |= a | b | c;
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
        // Canonical form: the bits that padding leaves unused must be zero.
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) bad |= 0x80;
        o[0] = static_cast<std::uint8_t>(v >> 16);
        if (pad == 1) o[1] = static_cast<std::uint8_t>(v >> 8);
    }
    if (bad & 0x80) {
        secure_wipe(out);
        return std::nullopt;
    }
    return out;
}

std::string encode(ByteView data) {
    std::string out;
    append(out, data);
    return out;
}

namespace {

// Symbol by symbol, to say where and why a text is not canonical base64.
Result<Bytes> decode_explaining(std::string_view text) {
    if (text.size() % 4 != 0) {
        return fail("illegal base64 data: length " + std::to_string(text.size()) + " is not a multiple of 4");
    }
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        if (last) {
            if (text[i + 3] == '=') pad = (text[i + 2] == '=') ? 2 : 1;
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (k >= 4 - pad) {
                v <<= 6;
                continue;
            }
            const std::uint8_t d = kSymbols.bits[static_cast<unsigned char>(c)];
            if (d == 0x80) {
                secure_wipe(out);  // what was decoded so far may be part of a secret
                return fail("illegal base64 data at input byte " + std::to_string(i + k));
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
        // Canonical form: the bits that padding leaves unused must be zero.
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) {
            secure_wipe(out);
            return fail("illegal base64 data at input byte " + std::to_string(i + 3 - pad) +
                        ": non-zero trailing bits");
        }
    }
    return out;
}

}  // namespace

Result<Bytes> decode(std::string_view text) {
    if (auto fast = decode_canonical(text)) return std::move(*fast);
    return decode_explaining(text);
}

Result<Bytes> decode_ignoring_newlines(std::string_view text) {
    if (text.find_first_of("\r\n") == std::string_view::npos) return decode(text);
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') clean.push_back(c);
    }
    return decode(clean);
}

}  // namespace tv::base64
