#pragma once
// Writes to a file descriptor through one fixed 8 KiB buffer. Writes of at
// least a buffer's size, arriving while the buffer is empty, go straight to
// the descriptor.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "agent/media/buffered_reader.hpp"

namespace tv::agent::media {

class BufferedWriter {
public:
    explicit BufferedWriter(int fd) : fd_(fd) {}
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;
    ~BufferedWriter();  // wipes the buffer; does not flush (failure paths)

    Status write(std::span<const std::uint8_t> data);
    Status flush();

private:
    Status write_all(const std::uint8_t* src, std::size_t n);

    int fd_;
    std::size_t used_ = 0;
    std::array<std::uint8_t, kIoBufferSize> buf_;
};

}  // namespace tv::agent::media
