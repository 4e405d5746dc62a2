#pragma once
// Writes a response body to a stream socket piece by piece, reading file
// slices in small blocks so memory stays flat however long the file is.
#include "common/error.hpp"
#include "host/http_serve/asset_response.hpp"

namespace tv::host::http_serve {

// Stops with an error when the reader goes away (the web view cancelled the
// load) or a file read fails; never raises SIGPIPE.
Status write_body(int socket_fd, const std::vector<BodyPiece>& body);

}  // namespace tv::host::http_serve
