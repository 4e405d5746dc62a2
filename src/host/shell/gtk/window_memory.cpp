/*
 * Keeps the window state as a small JSON object on disk and fits a remembered frame to the current
 * screen. Loading starts from the defaults and replaces a field only when its JSON value has the
 * right type, so one bad entry does not cost the others. Loading only checks that a frame is
 * plausible; fit_to_screen is the separate step that knows the screen.
 */
#include "host/shell/gtk/window_memory.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"

namespace tv::host::shell {
namespace {

// A frame worth restoring: positive sizes within what any screen has.
std::optional<Rect> read_frame(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    Rect r;
    for (auto [key, field] : {std::pair{"x", &r.x}, {"y", &r.y}, {"width", &r.width}, {"height", &r.height}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer()) return std::nullopt;
        // The range is checked in long long before the narrowing to int. It also keeps later sums
        // of positions and sizes far from int overflow.
        const auto v = it->get<long long>();
        if (v < -100000 || v > 100000) return std::nullopt;
        *field = static_cast<int>(v);
    }
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return r;
}

}  // namespace

WindowMemory load_window_memory(const std::filesystem::path& file) {
    WindowMemory m;
    std::ifstream in(file, std::ios::binary);
    if (!in) return m;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions off, malformed or empty text gives a discarded value, which is not an
    // object, so the next check covers it.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return m;
    if (auto it = j.find("frame"); it != j.end()) m.frame = read_frame(*it);
    if (auto it = j.find("maximized"); it != j.end() && it->is_boolean()) m.maximized = it->get<bool>();
    if (auto it = j.find("last_folder"); it != j.end() && it->is_string()) m.last_folder = it->get<std::string>();
    return m;
}

Status save_window_memory(const std::filesystem::path& file, const WindowMemory& memory) {
    nlohmann::json j = nlohmann::json::object();
    if (memory.frame) {
        const auto& f = *memory.frame;
        j["frame"] = {{"x", f.x}, {"y", f.y}, {"width", f.width}, {"height", f.height}};
    }
    j["maximized"] = memory.maximized;
    // A missing key loads as an empty string, so leaving it out loses nothing.
    if (!memory.last_folder.empty()) j["last_folder"] = memory.last_folder;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail("window: " + file.parent_path().string() + ": " + ec.message());
    const std::string text = j.dump();
    if (auto st = write_file_atomic(file, as_bytes(text), Durability::kNoSync); !st)
        return fail(Error::prefixed("window: save " + file.string() + ": ", st.error()));
    return {};
}

Rect fit_to_screen(const Rect& saved, const Rect& screen, int min_width, int min_height) {
    Rect r = saved;
    // Size comes before position because the edge limits below use the final size. The outer max
    // makes the minimum win over the screen. On a screen 1920 wide at x 0, a saved x of 1800 with
    // width 800 becomes min(1800, 1120) = 1120.
    r.width = std::max(std::min(r.width, screen.width), min_width);
    r.height = std::max(std::min(r.height, screen.height), min_height);
    // Keep it on the screen: the right and bottom edges first, then the
    // top-left corner, which wins when the window is larger than the screen.
    r.x = std::max(std::min(r.x, screen.x + screen.width - r.width), screen.x);
    r.y = std::max(std::min(r.y, screen.y + screen.height - r.height), screen.y);
    return r;
}

}  // namespace tv::host::shell
