// The desktop entry and icon as `cmake --install` lays them out: the entry
// passes the desktop's own validator, opens tessivane:// links with the
// program, and names an icon that is installed and renders.
#include <gtest/gtest.h>

#include <filesystem>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

namespace {

namespace fs = std::filesystem;

struct Ran {
    bool ok = false;
    std::string output;
};

Ran run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    Ran r;
    if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, nullptr)) {
        r.ok = g_spawn_check_wait_status(status, nullptr);
        r.output = std::string(out ? out : "") + (err ? err : "");
    }
    g_free(out);
    g_free(err);
    return r;
}

class DesktopEntry : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tv-desktop-entry-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        prefix = tmpl;
        auto installed = run({TV_CMAKE, "--install", TV_BUILD_DIR, "--component", "desktop", "--prefix", prefix});
        ASSERT_TRUE(installed.ok) << installed.output;
        entry = prefix / "share/applications/cloud.tessivane.desktop";
        ASSERT_TRUE(fs::exists(entry)) << entry;
    }
    void TearDown() override { fs::remove_all(prefix); }
    fs::path prefix, entry;
};

TEST_F(DesktopEntry, ValidatesAndHandlesTessivaneLinks) {
    auto validated = run({TV_DESKTOP_FILE_VALIDATE, entry});
    EXPECT_TRUE(validated.ok) << validated.output;
    EXPECT_EQ(validated.output, "") << "no warnings either";

    // Read as the desktop reads it (GIO itself would also want the program
    // installed at the Exec path, which this scratch prefix does not hold).
    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr));
    auto text = [&](const char* key) {
        gchar* v = g_key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
        std::string out = v ? v : "";
        g_free(v);
        return out;
    };
    EXPECT_EQ(text("Name"), "Tessivane");
    EXPECT_EQ(text("Type"), "Application");
    EXPECT_EQ(text("Icon"), "cloud.tessivane");
    // The link arrives as the program's one argument.
    const std::string exec = text("Exec");
    EXPECT_TRUE(exec.ends_with("/Tessivane %u")) << exec;
    EXPECT_EQ(fs::path(exec.substr(0, exec.find(' '))).filename(), "Tessivane");
    gchar** mime = g_key_file_get_string_list(keys, G_KEY_FILE_DESKTOP_GROUP, "MimeType", nullptr, nullptr);
    bool handles_links = false;
    for (gchar** m = mime; m && *m; ++m) handles_links |= std::string(*m) == "x-scheme-handler/tessivane";
    g_strfreev(mime);
    EXPECT_TRUE(handles_links);
    g_key_file_free(keys);
}

TEST_F(DesktopEntry, IconIsInstalledWhereThemesLookAndRenders) {
    const auto svg = prefix / "share/icons/hicolor/scalable/apps/cloud.tessivane.svg";
    ASSERT_TRUE(fs::exists(svg));
    GError* err = nullptr;
    GdkPixbuf* small = gdk_pixbuf_new_from_file_at_size(svg.c_str(), 48, 48, &err);
    ASSERT_NE(small, nullptr) << (err ? err->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(small), 48);
    EXPECT_EQ(gdk_pixbuf_get_height(small), 48);
    // Opaque in the middle, transparent in the rounded-off corner.
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(small));
    const guchar* px = gdk_pixbuf_read_pixels(small);
    const int stride = gdk_pixbuf_get_rowstride(small);
    EXPECT_EQ(px[24 * stride + 24 * 4 + 3], 255);
    EXPECT_EQ(px[3], 0);
    g_object_unref(small);
}

}  // namespace
