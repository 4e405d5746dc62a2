#pragma once
// What the window remembers between runs of one profile: where it was and
// how large, and the folder the person last saved into. Kept in one small
// file in the profile's configuration folder; a missing or unreadable file
// is a first start.
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace tv::host::shell {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct WindowMemory {
    std::optional<Rect> frame;  // the window's last normal (not maximised) place
    bool maximized = false;
    std::string last_folder;  // where the last save went; empty: none yet
};

// Never fails: anything unreadable reads as nothing remembered.
WindowMemory load_window_memory(const std::filesystem::path& file);
Status save_window_memory(const std::filesystem::path& file, const WindowMemory& memory);

// `saved` moved and shrunk to lie within `screen` (the work area of the
// monitor it is on), but never smaller than `min_width` x `min_height`:
// a window too large for the screen keeps the minimum and its top-left
// corner on the screen.
Rect fit_to_screen(const Rect& saved, const Rect& screen, int min_width, int min_height);

}  // namespace tv::host::shell
