// Reading the update manifest: member names in any letter case, unknown
// members ignored, missing ones empty, wrong types refused as a whole.
#include <gtest/gtest.h>

#include "host/features/update/updater/manifest.hpp"

namespace tv::host::updater {
namespace {

TEST(UpdaterManifest, ReadsMembersInAnyLetterCase) {
    auto m = decode_manifest(R"({
        "VERSION": "1.0.3", "Notes_URL": "https://example.org/notes", "extra": [1, 2],
        "Platforms": {
            "linux-x64": {"URL": "https://example.org/i", "Sha256": "AB", "SIG": " cd ", "size": 5},
            "windows-x64": {"url": "https://example.org/w.exe"},
            "gone": null
        }
    })");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->version, "1.0.3");
    EXPECT_EQ(m->notes_url, "https://example.org/notes");
    // Three platforms are listed but "gone" is null, so it is dropped rather than kept as an empty
    // entry.
    ASSERT_EQ(m->platforms.size(), 2u);
    const auto& e = m->platforms.at("linux-x64");
    EXPECT_EQ(e.url, "https://example.org/i");
    EXPECT_EQ(e.sha256, "AB");
    EXPECT_EQ(e.sig, " cd ");  // trimmed where it is used, not here
    // An entry without a digest still decodes. Success here means well-formed, not complete, so
    // users of an entry must handle empty members.
    EXPECT_EQ(m->platforms.at("windows-x64").sha256, "");
    EXPECT_EQ(m->platforms.count("LINUX-X64"), 0u);  // platform keys are exact
}

// Covers an empty object, members that are null, and an object holding only some other member.
TEST(UpdaterManifest, MissingOrNullMembersReadAsEmpty) {
    for (const char* text : {"{}", R"({"version": null, "platforms": null})", R"({"notes_url": "n"})"}) {
        auto m = decode_manifest(text);
        ASSERT_TRUE(m) << text << ": " << m.error().text();
        EXPECT_EQ(m->version, "") << text;
        EXPECT_TRUE(m->platforms.empty()) << text;
    }
}

TEST(UpdaterManifest, RefusesWrongTypesAndBrokenJson) {
    struct Case {
        const char* text;
        // The full expected message. It starts with the path to the bad member in lower case,
        // whatever the manifest's spelling: "Notes_Url" is reported as notes_url. A bad member in
        // one platform refuses the manifest even if that platform is not the reader's own.
        const char* error;
    };
    const Case cases[] = {
        {R"({"version": 103})", "version: expected string, got integer"},
        {R"({"Notes_Url": true})", "notes_url: expected string, got boolean"},
        {R"({"platforms": []})", "platforms: expected object, got array"},
        {R"({"platforms": {"linux-x64": "https://x"}})", "platforms[\"linux-x64\"]: expected object, got string"},
        {R"({"platforms": {"other": {"sig": 1.5}}})", "platforms[\"other\"].sig: expected string, got number"},
        {R"({"version": "1.0.3", "Version": "9.9.9"})", "version given twice (\"Version\" and \"version\")"},
        {R"([1, 2])", "manifest: expected object, got array"},
        {R"(null)", "manifest: expected object, got null"},
    };
    // Two spellings of one name are refused instead of letting one win, since 1.0.3 and 9.9.9
    // could otherwise both be read as the version.
    for (const auto& c : cases) {
        auto m = decode_manifest(c.text);
        ASSERT_FALSE(m) << c.text;
        EXPECT_EQ(m.error().text(), c.error) << c.text;
    }
    // For text that is not JSON, including a trailing comma, only the refusal is checked, not the
    // wording.
    for (const char* text : {"", "{", R"({"version": "1.0.3",})", "<html>nope</html>"}) {
        EXPECT_FALSE(decode_manifest(text)) << text;
    }
}

}  // namespace
}  // namespace tv::host::updater
