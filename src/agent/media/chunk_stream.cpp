#include "agent/media/chunk_stream.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "agent/media/media_errors.hpp"
#include "common/bytes.hpp"

namespace tv::agent::media {

namespace {

// Room for one stored chunk; wiped on release because it holds plaintext.
class ChunkBuffer {
public:
    explicit ChunkBuffer(std::size_t size) : data_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;
    ~ChunkBuffer() { secure_wipe(data_.get(), size_); }
    std::span<std::uint8_t> span() { return {data_.get(), size_}; }
    std::span<std::uint8_t> first(std::size_t n) { return {data_.get(), n}; }
    void swap(ChunkBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_;
};

// The last counter value a chunk may use. One more chunk would need the
// counter to wrap, and a wrapped counter would repeat a nonce.
constexpr std::uint32_t kLastCounter = std::numeric_limits<std::uint32_t>::max() - 1;


}  // namespace

Result<ChunkTotals> seal_chunks(BufferedReader& in, BufferedWriter& out, ChunkCipher& cipher,
                                                   const ChunkLayout& layout) {
    const std::size_t c = layout.chunk_size;
    ChunkBuffer current(c + kTagSize);
    ChunkBuffer ahead(c + kTagSize);
    TV_TRY(n, in.read_full(current.first(c)));
    ChunkTotals totals;
    for (std::uint32_t counter = layout.first_counter;; ++counter) {
        TV_TRY(next, in.read_full(ahead.first(c)));
        // Checked before sealing so no chunk is ever written under a
        // counter the format cannot hold.
        if (counter > kLastCounter) return fail(media_crypto(kCounterOverflow));
        const bool last = *next == 0;
        TV_TRY_STATUS(cipher.seal(current.span(), *n, chunk_nonce(layout.nonce_prefix, counter, last)));
        TV_TRY_STATUS(out.write(current.first(*n + kTagSize)));
        totals.plaintext += *n;
        totals.stored += *n + kTagSize;
        if (last) return totals;
        current.swap(ahead);
        n = next;
    }
}

Result<ChunkTotals> open_chunks(BufferedReader& in, BufferedWriter& out, ChunkCipher& cipher,
                                                   const ChunkLayout& layout) {
    const std::size_t stored_size = std::size_t{layout.chunk_size} + kTagSize;
    ChunkBuffer current(stored_size);
    ChunkBuffer ahead(stored_size);
    TV_TRY(n, in.read_full(current.span()));
    ChunkTotals totals;
    for (std::uint32_t counter = layout.first_counter;; ++counter) {
        TV_TRY(next, in.read_full(ahead.span()));
        // Covers a file that ends right after its header, and a final chunk
        // too short to even hold its tag.
        if (*n < kTagSize) return fail(media_crypto(kTruncatedChunk));
        if (counter > kLastCounter) return fail(media_crypto(kCounterOverflow));
        const bool last = *next == 0;
        TV_TRY(plain, cipher.open(current.first(*n), chunk_nonce(layout.nonce_prefix, counter, last)));
        TV_TRY_STATUS(out.write(current.first(*plain)));
        totals.plaintext += *plain;
        totals.stored += *n;
        if (last) return totals;
        current.swap(ahead);
        n = next;
    }
}

}  // namespace tv::agent::media
