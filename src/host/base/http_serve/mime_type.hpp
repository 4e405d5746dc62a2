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
// The type to serve a file of `type` under when it must never open as a
// document that runs script (a file whose name and bytes someone else
// chose): markup a web view runs as a document (HTML, XHTML and other XML,
// XSLT, web archives) and script become "text/plain; charset=utf-8".
// Everything else keeps its type, images included: an SVG stays
// image/svg+xml, as an image it runs nothing.
std::string inert_type(std::string_view type);

}  // namespace tv::host::http_serve
