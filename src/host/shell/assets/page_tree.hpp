#pragma once
// The read-only page files compiled into the program, by path relative to
// the folder that holds "index.html" (no leading "/").
#include <optional>
#include <string>

#include "common/error.hpp"

namespace tv::host::shell {

class PageTree {
public:
    virtual ~PageTree() = default;
    // A file's bytes; nullopt when the path names no file (a folder, or nothing).
    virtual std::optional<std::string> file(const std::string& path) const = 0;
    // The index document's bytes, or why they could not be read.
    virtual Result<std::string> index() const = 0;
};

}  // namespace tv::host::shell
