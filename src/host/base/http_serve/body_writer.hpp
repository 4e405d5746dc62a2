#pragma once
// Writes a response body to a stream socket piece by piece, reading file
// slices in small blocks so memory stays flat however long the file is.
#include "common/error.hpp"
#include "common/unique_fd.hpp"
#include "host/base/http_serve/asset_response.hpp"

namespace tv::host::http_serve {

// Stops with an error when the reader goes away (the web view cancelled the
// load) or a file read fails; never raises SIGPIPE. A file that has shrunk
// since the answer was sized is an error too: nothing is made up to fill
// the length promised.
Status write_body(int socket_fd, const std::vector<BodyPiece>& body);

// Writes `body` on a thread of its own into one end of a new socket pair and
// returns the other end for the reader (invalid, errno set, when no pair can
// be made). A body written whole ends in an end of stream. One cut short (a
// file that shrank or failed to read) ends, once the bytes sent have been
// read, in a read error (ECONNRESET), so a reader counting on an end of
// stream can never take it for the whole body. When the reader closes its
// end early, the thread's next write fails and the thread ends.
UniqueFd stream_body(std::vector<BodyPiece> body);

}  // namespace tv::host::http_serve
