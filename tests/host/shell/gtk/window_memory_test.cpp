// What the window remembers for a profile: read back as written, anything
// unreadable read as a first start, and a remembered place fitted to the
// screen of today without going below the minimum size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "host/shell/gtk/window_memory.hpp"

namespace tv::host::shell {
namespace {

// Checks pure rectangle arithmetic first, from a table that needs no display or window, then a
// round trip through a real file. The file half runs in a fixture that gives it a per-process
// temporary folder. Its steps build on each other: the load before any save must find nothing, and
// the save creates the folder into which the malformed texts are later written.
TEST(WindowMemory, FitsTheRememberedPlaceToTheScreenNeverBelowTheMinimum) {
    const Rect screen{0, 0, 1920, 1080};
    const Rect second{1920, 0, 1280, 1024};  // a monitor right of the first
    const struct {
        const char* name;
        Rect saved, screen, want;
    } cases[] = {
        {"fits: kept as it was", {100, 80, 1000, 700}, screen, {100, 80, 1000, 700}},
        {"hanging off the right and bottom: moved in", {1500, 900, 1000, 700}, screen, {920, 380, 1000, 700}},
        {"above and left of the screen: moved in", {-300, -50, 1000, 700}, screen, {0, 0, 1000, 700}},
        {"larger than the screen: shrunk to it", {-10, -10, 4000, 3000}, screen, {0, 0, 1920, 1080}},
        {"below the minimum: grown to it", {10, 20, 300, 200}, screen, {10, 20, 900, 600}},
        {"on a second monitor", {2000, 100, 1000, 700}, second, {2000, 100, 1000, 700}},
        {"the second monitor is smaller now", {2500, 500, 1800, 900}, second, {1920, 124, 1280, 900}},
        {"a screen below the minimum: the minimum, top-left on the screen", {50, 50, 1000, 700}, {0, 0, 800, 500},
         {0, 0, 900, 600}},
    };
    // The position is clamped after the size is settled: in the smaller second monitor case width
    // 1800 becomes 1280, so x falls to 1920 + 1280 - 1280 = 1920, and y to 0 + 1024 - 900 = 124.
    for (const auto& c : cases) EXPECT_EQ(fit_to_screen(c.saved, c.screen, 900, 600), c.want) << c.name;
}

class MemoryFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("tv-window-memory-" + std::to_string(::getpid()));
        // A leftover folder from an earlier process with the same id would break the first-start
        // check.
        std::filesystem::remove_all(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(MemoryFile, ReadsBackWhatWasWrittenAndNothingFromWhatCannotBeRead) {
    const auto file = dir / "profile" / "window.json";
    EXPECT_FALSE(load_window_memory(file).frame) << "no file: a first start";

    // The negative x is deliberate: loading must return the saved place unchanged, since fitting
    // is a separate step.
    WindowMemory m{Rect{-40, 30, 1100, 720}, true, "/home/someone/Pictures/trip"};
    ASSERT_TRUE(save_window_memory(file, m));
    const auto back = load_window_memory(file);
    // Stops the test here if empty, because the next line dereferences the frame.
    ASSERT_TRUE(back.frame);
    EXPECT_EQ(*back.frame, *m.frame);
    EXPECT_TRUE(back.maximized);
    EXPECT_EQ(back.last_folder, m.last_folder);
    // Replaced whole: no temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "profile"), {}), 1);

    for (const char* text : {"", "{", "[]", R"({"frame":{"x":1,"y":2,"width":0,"height":600}})",
                             R"({"frame":{"x":1,"y":2,"width":"wide","height":600}})",
                             R"({"frame":{"x":1,"y":2,"width":99999999,"height":600}})"}) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the load.
        std::ofstream(file, std::ios::trunc) << text;
        const auto read = load_window_memory(file);
        EXPECT_FALSE(read.frame) << text;
        EXPECT_FALSE(read.maximized) << text;
    }
}

}  // namespace
}  // namespace tv::host::shell
