// The MLS header reader on arbitrary bytes: refuse or read, never crash.
#include <cstdint>

#include "instance/wire/mls_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tv::instance::read_message_header(tv::ByteView(data, size));
    return 0;
}
