/*
 * Serves the page's files from the registered GResource bundle. Both ResourceTree methods go
 * through lookup, which copies the bytes into a string; file turns a failure into an empty
 * optional, while index passes the error on.
 */
#include "host/shell/gtk/resource_tree.hpp"

#include "host/shell/gtk/g_ref.hpp"

#include <gio/gio.h>

#include <mutex>

extern "C" void tv_page_register_resource(void);

namespace tv::host::shell {
namespace {

Result<std::string> lookup(const std::string& path) {
    GError* err = nullptr;
    GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &err);
    if (!bytes) {
        std::string text = err ? err->message : "resource not found";
        g_clear_error(&err);
        // Skips the six characters of "/page/", so ".../page/index.html" is reported as
        // frontend/dist/index.html.
        return fail("open frontend/dist/" + path.substr(path.rfind("/page/") + 6) + ": " + text);
    }
    GRef<GBytes, g_bytes_unref> owned(bytes);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(owned.get(), &size));
    // The explicit size keeps zero bytes inside binary files; an empty resource may have null
    // data.
    return std::string(data ? data : "", size);
}

}  // namespace

void register_page_resources() {
    static std::once_flag once;
    std::call_once(once, [] { tv_page_register_resource(); });
}

std::optional<std::string> ResourceTree::file(const std::string& path) const {
    auto r = lookup(root_ + path);
    if (!r) return std::nullopt;
    return std::move(*r);
}

Result<std::string> ResourceTree::index() const { return lookup(root_ + "index.html"); }

}  // namespace tv::host::shell
