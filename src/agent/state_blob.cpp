#include "agent/state_blob.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "agent/byte_array_text.hpp"
#include "common/strict_json.hpp"

namespace tv::agent {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class BlobReader {
public:
    explicit BlobReader(std::string_view text) : text_(text) {}
    BlobReader(const BlobReader&) = delete;
    BlobReader& operator=(const BlobReader&) = delete;
    // The scratch buffer held values of the keystore: private keys.
    ~BlobReader() { secure_wipe(scratch_); }

    // With `deferred`, each value in the compact spelling goes there as
    // its text (a view into the blob's text) instead of being decoded;
    // values spelled otherwise are decoded into `into` as always. A key
    // ends up in one map only, the later entry winning as everywhere.
    Status read(mls::MemoryStorage::Map& into, mls::MemoryStorage::DeferredMap* deferred = nullptr) {
        skip_ws();
        if (!expect('[', "'[' opening the blob")) return error_;
        skip_ws();
        if (peek() == ']') {
            ++pos_;
            return finish();
        }
        for (;;) {
            if (!expect('[', "'[' opening a [key, value] pair")) return error_;
            Bytes key;
            if (!read_bytes(key)) return error_;
            skip_ws();
            if (peek() == ']') {
                fail_here("a pair needs two elements, found one");
                return error_;
            }
            if (!expect(',', "',' between key and value")) return error_;
            skip_ws();
            if (deferred != nullptr) {
                const std::size_t length = compact_byte_array_length(text_.substr(pos_));
                if (length > 0) {
                    into.erase(key);
                    deferred->insert_or_assign(std::move(key), text_.substr(pos_, length));
                    pos_ += length;
                    if (!close_pair()) return error_;
                    if (next_pair()) continue;
                    if (!error_) return error_;
                    return finish();
                }
                deferred->erase(key);
            }
            Bytes value;
            if (!read_bytes(value)) return error_;
            if (!close_pair()) return error_;
            into.insert_or_assign(std::move(key), std::move(value));
            if (next_pair()) continue;
            if (!error_) return error_;
            return finish();
        }
    }

private:
    // After a pair's value: its closing ']'.
    bool close_pair() {
        skip_ws();
        if (peek() == ',') return fail_here("a pair must have exactly two elements, found more");
        return expect(']', "']' closing a pair");
    }

    // After a pair: true when another follows (the position is then on
    // it), false at the blob's ']' (consumed) or on a fault (in error_).
    bool next_pair() {
        skip_ws();
        if (peek() == ',') {
            ++pos_;
            skip_ws();
            return true;
        }
        expect(']', "',' or ']' after a pair");
        return false;
    }

    // -1 at the end of the input.
    int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }

    void skip_ws() {
        while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
    }

    bool fail_here(std::string_view what) {
        error_ = std::unexpected(Error(std::string(what) + " at " + json::describe_position(text_, pos_)));
        return false;
    }

    bool expect(char c, std::string_view what) {
        skip_ws();
        if (peek() == static_cast<unsigned char>(c)) {
            ++pos_;
            return true;
        }
        if (pos_ >= text_.size()) return fail_here("unexpected end of input, expected " + std::string(what));
        return fail_here("expected " + std::string(what));
    }

    Status finish() {
        skip_ws();
        if (pos_ != text_.size()) {
            fail_here("trailing characters after the blob");
            return error_;
        }
        return {};
    }

    // One [n, n, ...] array of byte values into `out`. Uses a scratch buffer
    // that keeps its capacity, so each key or value costs one allocation.
    bool read_bytes(Bytes& out) {
        skip_ws();
        if (!expect('[', "'[' opening a byte array")) return false;
        if (read_compact_bytes(out)) return true;
        secure_wipe(scratch_);
        scratch_.clear();
        skip_ws();
        if (peek() == ']') {
            ++pos_;
            out.assign(scratch_.begin(), scratch_.end());
            return true;
        }
        for (;;) {
            skip_ws();
            if (!read_byte()) return false;
            skip_ws();
            const int c = peek();
            if (c == ',') {
                ++pos_;
                continue;
            }
            if (c == ']') {
                ++pos_;
                out.assign(scratch_.begin(), scratch_.end());
                return true;
            }
            if (c < 0) return fail_here("unexpected end of input, expected ',' or ']' in a byte array");
            return fail_here("expected ',' or ']' in a byte array");
        }
    }

    // The array as this program writes it (no white space, no leading
    // zeros, every value within a byte), decoded straight into a buffer of
    // the exact size; anything else leaves the position where it was and
    // returns false, for read_bytes to read and describe character by
    // character. `pos_` is just past the '['.
    bool read_compact_bytes(Bytes& out) {
        const char* const begin = text_.data() + pos_;
        const char* const stop = text_.data() + text_.size();
        const auto* close = static_cast<const char*>(std::memchr(begin, ']', static_cast<std::size_t>(stop - begin)));
        if (close == nullptr) return false;
        if (close == begin) {
            out.clear();
            ++pos_;
            return true;
        }
        const auto values = static_cast<std::size_t>(std::count(begin, close, ',')) + 1;
        Bytes bytes;
        bytes.reserve(values);
        const char* p = begin;
        for (;;) {
            // One value of one to three digits, then ',' or the closing ']'.
            const auto digit = [](char c) { return static_cast<unsigned>(c - '0'); };
            unsigned v = digit(p[0]);
            if (v > 9) break;
            std::size_t n = 1;
            for (; n < 3 && p + n < close && p[n] != ','; ++n) {
                const unsigned d = digit(p[n]);
                if (d > 9 || p[0] == '0') break;
                v = v * 10 + d;
            }
            p += n;
            if (v > 255 || (p < close && *p != ',')) break;
            bytes.push_back(static_cast<std::uint8_t>(v));
            if (p == close) {
                out = std::move(bytes);
                pos_ = static_cast<std::size_t>(close - text_.data()) + 1;
                return true;
            }
            ++p;  // past the ','
        }
        secure_wipe(bytes);
        return false;
    }

    bool read_byte() {
        const int c = peek();
        if (c < 0) return fail_here("unexpected end of input, expected a byte value");
        if (!is_digit(static_cast<char>(c))) {
            if (c == '-') return fail_here("negative number where a byte value 0-255 is expected");
            return fail_here("expected a byte value 0-255");
        }
        const std::size_t start = pos_;
        unsigned v = 0;
        // Stop counting past three digits: the value is out of range anyway.
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            if (pos_ - start < 4) v = v * 10 + static_cast<unsigned>(text_[pos_] - '0');
            ++pos_;
        }
        const std::size_t digits = pos_ - start;
        if (digits > 1 && text_[start] == '0') {
            pos_ = start;
            return fail_here("number with a leading zero");
        }
        const int next = peek();
        if (next == '.' || next == 'e' || next == 'E') {
            pos_ = start;
            return fail_here("fractional number where a byte value 0-255 is expected");
        }
        if (digits > 3 || v > 255) {
            pos_ = start;
            return fail_here("number " + std::string(text_.substr(start, std::min<std::size_t>(digits, 20))) +
                             " is larger than a byte (255)");
        }
        if (scratch_.size() == scratch_.capacity()) grow_scratch();
        scratch_.push_back(static_cast<std::uint8_t>(v));
        return true;
    }

    // Grows by hand: a reallocation would free the old buffer, with the part
    // of a value it holds, without wiping it.
    void grow_scratch() {
        Bytes bigger;
        bigger.reserve(std::max<std::size_t>(256, 2 * scratch_.capacity()));
        bigger.assign(scratch_.begin(), scratch_.end());
        secure_wipe(scratch_);
        scratch_.swap(bigger);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    Bytes scratch_;
    Status error_;
};

// Decimal text of every byte value, and its length, for the writer.
struct DecimalTable {
    std::array<std::array<char, 4>, 256> text{};
    std::array<std::uint8_t, 256> len{};
};

constexpr DecimalTable make_decimal_table() {
    DecimalTable t{};
    for (int v = 0; v < 256; ++v) {
        int n = 0;
        if (v >= 100) t.text[v][n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) t.text[v][n++] = static_cast<char>('0' + v / 10 % 10);
        t.text[v][n++] = static_cast<char>('0' + v % 10);
        t.len[v] = static_cast<std::uint8_t>(n);
    }
    return t;
}
constexpr DecimalTable kDecimal = make_decimal_table();

// Writes "[n,n,...]" at `p`, which has room for 2 + 4 * size bytes.
char* write_byte_array(char* p, const Bytes& bytes) {
    *p++ = '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        std::memcpy(p, kDecimal.text[b].data(), 4);  // copies a spare byte, overwritten next
        p += kDecimal.len[b];
        *p++ = ',';
    }
    if (!bytes.empty()) --p;  // drop the last comma
    *p++ = ']';
    return p;
}

}  // namespace

Status unpack_state_blob(std::string_view text, mls::MemoryStorage::Map& into) {
    return BlobReader(text).read(into);
}

Status unpack_state_blob_deferred(std::string_view text, mls::MemoryStorage& into) {
    return BlobReader(text).read(into.unsynchronized_map(), &into.unsynchronized_deferred(&decode_checked_byte_array));
}

Bytes pack_state_blob(const mls::MemoryStorage& storage) {
    // Size the text for the worst case (three digits and a comma per byte),
    // write it through a pointer, then trim. A value still in the text it
    // was loaded in is that text already (the same spelling this writes).
    std::size_t bound = 2;
    storage.for_each_stored([&](const Bytes& k, const Bytes* v, std::string_view text) {
        bound += 8 + 4 * k.size() + (v != nullptr ? 4 * v->size() : text.size());
    });
    Bytes out(bound);
    {
        char* const base = reinterpret_cast<char*>(out.data());
        char* p = base;
        *p++ = '[';
        bool first = true;
        storage.for_each_stored([&](const Bytes& k, const Bytes* v, std::string_view text) {
            if (!first) *p++ = ',';
            first = false;
            *p++ = '[';
            p = write_byte_array(p, k);
            *p++ = ',';
            if (v != nullptr) {
                p = write_byte_array(p, *v);
            } else {
                std::memcpy(p, text.data(), text.size());
                p += text.size();
            }
            *p++ = ']';
        });
        *p++ = ']';
        out.resize(static_cast<std::size_t>(p - base));
    }
    return out;
}

}  // namespace tv::agent
