#pragma once
// The page tree as compiled into the program: a GResource bundle made from
// the page's build output.
#include <string>

#include "host/shell/assets/page_tree.hpp"

namespace tv::host::shell {

inline constexpr const char* kPageResourceRoot = "/cloud/tessivane/desktop/page/";

class ResourceTree : public PageTree {
public:
    // `root`: the resource path of the folder holding "index.html", ending in "/".
    explicit ResourceTree(std::string root = kPageResourceRoot) : root_(std::move(root)) {}
    std::optional<std::string> file(const std::string& path) const override;
    Result<std::string> index() const override;

private:
    std::string root_;
};

// Registers the compiled-in bundle with GIO; idempotent.
void register_page_resources();

}  // namespace tv::host::shell
