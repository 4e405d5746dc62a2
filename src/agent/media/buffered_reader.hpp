#pragma once
// Reads a file descriptor through one fixed 8 KiB buffer. Requests of at
// least a buffer's size go straight into the caller's memory, so a chunk is
// copied once, not twice.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.hpp"

namespace tv::agent::media {

inline constexpr std::size_t kIoBufferSize = 8192;

class BufferedReader {
public:
    explicit BufferedReader(int fd) : fd_(fd) {}
    BufferedReader(const BufferedReader&) = delete;
    BufferedReader& operator=(const BufferedReader&) = delete;
    ~BufferedReader();  // wipes the buffer: it may hold plaintext

    // Gathers bytes until `out` is full or the input ends, continuing short
    // and interrupted reads; returns how many bytes were gathered (fewer
    // than out.size() only at the end of the input).
    Result<std::size_t> read_full(std::span<std::uint8_t> out);

private:
    Result<std::size_t> read_some(std::uint8_t* dst, std::size_t n);

    int fd_;
    bool at_end_ = false;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::array<std::uint8_t, kIoBufferSize> buf_;
};

}  // namespace tv::agent::media
