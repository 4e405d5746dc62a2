#include "agent/media/chunk_stream.hpp"

#include <limits>
#include <memory>
#include <utility>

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

std::unexpected<AgentError> counter_overflow() {
    return std::unexpected(AgentError::media_crypto("media too large (chunk counter overflow)"));
}

}  // namespace

std::expected<ChunkTotals, AgentError> seal_chunks(BufferedReader& in, BufferedWriter& out, ChunkCipher& cipher,
                                                   const ChunkLayout& layout) {
    const std::size_t c = layout.chunk_size;
    ChunkBuffer current(c + kTagSize);
    ChunkBuffer ahead(c + kTagSize);
    auto n = in.read_full(current.first(c));
    if (!n) return std::unexpected(n.error());
    ChunkTotals totals;
    for (std::uint32_t counter = layout.first_counter;; ++counter) {
        auto next = in.read_full(ahead.first(c));
        if (!next) return std::unexpected(next.error());
        // Checked before sealing so no chunk is ever written under a
        // counter the format cannot hold.
        if (counter > kLastCounter) return counter_overflow();
        const bool last = *next == 0;
        if (auto st = cipher.seal(current.span(), *n, chunk_nonce(layout.nonce_prefix, counter, last)); !st) {
            return std::unexpected(st.error());
        }
        if (auto st = out.write(current.first(*n + kTagSize)); !st) return std::unexpected(st.error());
        totals.plaintext += *n;
        totals.stored += *n + kTagSize;
        if (last) return totals;
        current.swap(ahead);
        n = next;
    }
}

std::expected<ChunkTotals, AgentError> open_chunks(BufferedReader& in, BufferedWriter& out, ChunkCipher& cipher,
                                                   const ChunkLayout& layout) {
    const std::size_t stored_size = std::size_t{layout.chunk_size} + kTagSize;
    ChunkBuffer current(stored_size);
    ChunkBuffer ahead(stored_size);
    auto n = in.read_full(current.span());
    if (!n) return std::unexpected(n.error());
    ChunkTotals totals;
    for (std::uint32_t counter = layout.first_counter;; ++counter) {
        auto next = in.read_full(ahead.span());
        if (!next) return std::unexpected(next.error());
        // Covers a file that ends right after its header, and a final chunk
        // too short to even hold its tag.
        if (*n < kTagSize) return std::unexpected(AgentError::media_crypto("truncated media chunk"));
        if (counter > kLastCounter) return counter_overflow();
        const bool last = *next == 0;
        auto plain = cipher.open(current.first(*n), chunk_nonce(layout.nonce_prefix, counter, last));
        if (!plain) return std::unexpected(plain.error());
        if (auto st = out.write(current.first(*plain)); !st) return std::unexpected(st.error());
        totals.plaintext += *plain;
        totals.stored += *n;
        if (last) return totals;
        current.swap(ahead);
        n = next;
    }
}

}  // namespace tv::agent::media
