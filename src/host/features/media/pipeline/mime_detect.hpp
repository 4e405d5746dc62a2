#pragma once
// The type of a picked file, as the chat describes the attachment.
#include <filesystem>
#include <string>

#include "common/error.hpp"

namespace tv::host::media_pipeline {

// By the extension (lower-cased) in the compiled-in table, parameters
// dropped ("text/plain"); otherwise by sniffing at most the first 512 bytes
// after the WHATWG MIME Sniffing rules, parameters kept ("text/plain;
// charset=utf-8"), "application/octet-stream" when nothing matches. Fails
// only when the file cannot be opened or read.
Result<std::string> detect_mime(const std::filesystem::path& path);

}  // namespace tv::host::media_pipeline
