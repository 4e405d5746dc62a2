#pragma once
// A streaming multipart/form-data reader (RFC 7578 over RFC 2046): bytes go
// in as they arrive, in chunks of any size, and each part's content comes
// out as it is found, so a body of any size passes through a fixed amount of
// memory (one chunk plus the boundary).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace tv::instance {

// The boundary of a multipart/form-data Content-Type header value, or an
// error naming what is wrong with the header.
Result<std::string> multipart_boundary(std::string_view content_type);

struct PartHeaders {
    std::string name;                     // form field name
    std::optional<std::string> filename;  // as sent; never trusted as a path
    std::string content_type;             // empty when absent
};

// Receives the parts in order. Returning an error stops the reader; that
// error becomes the reader's result.
class MultipartSink {
public:
    virtual ~MultipartSink() = default;
    virtual Status begin_part(const PartHeaders& headers) = 0;
    virtual Status part_data(ByteView data) = 0;
    virtual Status end_part() = 0;
};

class MultipartReader {
public:
    MultipartReader(std::string boundary, MultipartSink& sink);

    // Feeds the next bytes of the body. After the first error every call
    // returns that error.
    Status feed(ByteView chunk);
    // The body has ended: fails unless the closing boundary was seen.
    Status finish();

private:
    enum class State { delimiter, after_delimiter, headers, content, epilogue, failed };
    Status step();
    Status parse_headers(std::string_view block);
    Status failure(std::string text);

    std::string delimiter_;  // CRLF "--" boundary
    MultipartSink& sink_;
    State state_ = State::delimiter;
    std::string pending_;  // bytes not yet consumed
    std::optional<Error> error_;
    std::size_t header_bytes_ = 0;
};

}  // namespace tv::instance
