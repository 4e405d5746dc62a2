/*
 * Implements the host's Shell interface with methods that do nothing or return an empty string as
 * a success at once, so App can be started without a window and no dialog request ever waits for a
 * person.
 */
#pragma once
// A shell that shows nothing: the bench drives App headlessly.
#include <string>

#include <nlohmann/json.hpp>

#include "host/base/shell_api/shell.hpp"

namespace tv::bench {

class NoShell : public host::Shell {
public:
    void restore_and_show() override {}
    void emit(const std::string&, const nlohmann::json&) override {}
    Result<std::string> message_dialog(const host::MessageDialog&) override { return ""; }
    Result<std::string> open_file_dialog(const host::OpenFileDialog&) override { return ""; }
    Result<std::string> save_file_dialog(const host::SaveFileDialog&) override { return ""; }
    Result<std::string> folder_dialog(const host::FolderDialog&) override { return ""; }
    void open_in_browser(const std::string&) override {}
    void quit() override {}
};

}  // namespace tv::bench
