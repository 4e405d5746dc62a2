#pragma once
// Content types of served files: by the file name's extension, and by the
// file's first bytes where the extension tells nothing.
#include <string>
#include <string_view>

namespace tv::host::http_serve {

// The type for a name's extension (case-insensitive), or "" when unknown.
std::string mime_by_extension(std::string_view file_name);
// The type a file's first bytes (up to 512) suggest, after the WHATWG MIME
// Sniffing rules for a resource of unknown type (scriptable types included);
// text types carry their charset ("text/plain; charset=utf-16le"). Never
// empty: "application/octet-stream" for anything unrecognised and binary.
std::string sniff_mime(std::string_view head);

}  // namespace tv::host::http_serve
