#pragma once
// What the desktop shell needs of the application, and all it may reach: the
// lifecycle hooks, the page's bound methods (their names for the page's
// binding, one call per message from the page) and the media files the page
// may load by token. The shell depends on this, never on the App itself.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "host/base/shell_api/shell.hpp"

namespace tv::host {

class AppPort {
public:
    virtual ~AppPort() = default;

    // Called once, on a thread of its own, while the window and page load.
    virtual void startup(Shell& shell) = 0;
    // Called once the window has closed and the loop has ended, before the
    // page's running calls are waited for: ends the application's work in
    // flight (agent runs, checks, downloads) so they return soon.
    virtual void cancel() = 0;
    // Called once, after cancel() and after the running calls have ended
    // (or the wait for them has run out).
    virtual void shutdown() = 0;

    // Whether hand-overs from later launches can be taken yet (start-up has
    // stored the shell); until then the shell keeps them queued.
    virtual bool accepts_handovers() const = 0;
    virtual void handle_second_instance(const std::vector<std::string>& args, const std::string& working_dir) = 0;

    // The page's bound methods, sorted by name.
    virtual std::vector<std::string> method_names() const = 0;
    // One call from the page; blocks its caller (never the GTK main thread).
    virtual Result<nlohmann::json> call(std::string_view method, const nlohmann::json& args) = 0;

    // The file behind a media token; nullopt for an unknown token or while
    // there is no media registry.
    virtual std::optional<std::filesystem::path> media_file(const std::string& token) const = 0;
};

}  // namespace tv::host
