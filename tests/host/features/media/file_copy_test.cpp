// Saving a media file to the user's disk: the copy appears only whole, under
// its name, with the 26-byte mark; a failing step (also the mark, on a file
// system without extended attributes) leaves the destination as it was and
// no ".part" file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include "host/features/media/pipeline/file_copy.hpp"
#include "run_program.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tv::host::media_pipeline;
using tv::test::names_in;
using tv::test::slurp;
using tv::test::spit;

namespace {

std::string zone_of(const fs::path& p) {
    char buf[128];
    const ssize_t n = ::getxattr(p.c_str(), "user.Zone.Identifier", buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<std::size_t>(n));
}

class SaveCopy : public ::testing::Test {
protected:
    tv::test::TempDir dir;
    // Writes the source anew on each call: 5 MiB of 'p' and then "end", 5,242,883 bytes in all, so
    // a copy that loses its last short piece no longer compares equal.
    fs::path src() {
        spit(dir.path() / "media-1.jpg", std::string(5 << 20, 'p') + "end");
        return dir.path() / "media-1.jpg";
    }
};

TEST_F(SaveCopy, TheCopyCarriesTheMarkAndReplacesAnOlderFile) {
    const fs::path source = src();
    fs::create_directory(dir.path() / "out");
    // The destination has a folder to itself, so the listing below shows any leftover next to the
    // photo.
    const fs::path dest = dir.path() / "out" / "photo.jpg";
    spit(dest, "an older photo");
    ASSERT_TRUE(copy_file_atomic(source, dest).has_value());
    EXPECT_EQ(slurp(dest), slurp(source));
    EXPECT_EQ(zone_of(dest), "[ZoneTransfer]\r\nZoneId=3\r\n");
    // 14 bytes for "[ZoneTransfer]", 8 for "ZoneId=3" and 2 for each of the two line ends make 26.
    EXPECT_EQ(zone_of(dest).size(), 26u);
    EXPECT_EQ(names_in(dir.path() / "out"), std::vector<std::string>{"photo.jpg"});
    EXPECT_EQ(zone_of(source), "<none>");  // the media folder's file is left alone
}

TEST_F(SaveCopy, AFailedStepLeavesNoPartAndTheOldFile) {
    const fs::path source = src();
    // The source has gone.
    spit(dir.path() / "keep.txt", "mine");
    auto st = copy_file_atomic(dir.path() / "gone.jpg", dir.path() / "keep.txt");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "media: save: open " + (dir.path() / "gone.jpg").string() + ": No such file or directory");
    EXPECT_EQ(slurp(dir.path() / "keep.txt"), "mine");
    // The folder does not exist.
    st = copy_file_atomic(source, dir.path() / "nowhere" / "x.jpg");
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().text().starts_with("media: save: open ")) << st.error().text();
    // The destination is a folder: the rename fails after the copy.
    fs::create_directory(dir.path() / "a folder");
    fs::create_directory(dir.path() / "a folder" / "inside");
    st = copy_file_atomic(source, dir.path() / "a folder");
    ASSERT_FALSE(st.has_value());
    // The "rename" prefix shows that this attempt got past copying and marking, so there was a
    // finished part file to clean up.
    EXPECT_TRUE(st.error().text().starts_with("media: save: rename ")) << st.error().text();
    // One listing covers all three failures: no ".part" file remains, and the missing folder
    // "nowhere" was not created.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a folder", "keep.txt", "media-1.jpg"}));
}

TEST_F(SaveCopy, AFileSystemWithoutTheMarkFailsTheSave) {
    const fs::path source = src();
    fs::create_directory(dir.path() / "stick");
    const auto run = tv::test::run_program({TV_NO_XATTR_DRIVER, source.string(), (dir.path() / "stick").string()});
    // Exit status 77 is the driver's sign that it could not mount; it must be handled before the
    // check for 0, or such machines would fail instead of skip.
    if (run.exit_status == 77) GTEST_SKIP() << "no user namespaces here to mount a file system without xattrs";
    ASSERT_EQ(run.exit_status, 0) << run.out;
    const std::string stick = (dir.path() / "stick").string();
    // The error names photo.jpg.part: the mark is set before the rename, so a file system that
    // refuses it stops the save while the old photo is still in place.
    EXPECT_EQ(run.out, "error: media: save: mark of the web: set user.Zone.Identifier on " + stick +
                           "/photo.jpg.part: Operation not supported\n"
                           "names: photo.jpg\n"
                           "destination: old photo\n");
}

TEST(CopyFile, CreatesOrTruncatesWithoutTheMark) {
    tv::test::TempDir dir;
    spit(dir.path() / "a", "short");
    // The old content is 25 bytes and the new 5, so a copy that did not truncate would leave 20
    // old bytes after "short".
    spit(dir.path() / "b", "a much longer old content");
    ASSERT_TRUE(tv::host::media_pipeline::copy_file(dir.path() / "a", dir.path() / "b").has_value());
    EXPECT_EQ(slurp(dir.path() / "b"), "short");
    ASSERT_TRUE(tv::host::media_pipeline::copy_file(dir.path() / "a", dir.path() / "c").has_value());
    EXPECT_EQ(slurp(dir.path() / "c"), "short");
    EXPECT_EQ(zone_of(dir.path() / "c"), "<none>");
    // An empty source must still create the destination; file_size throws if the file is not
    // there.
    spit(dir.path() / "empty", "");
    ASSERT_TRUE(tv::host::media_pipeline::copy_file(dir.path() / "empty", dir.path() / "d").has_value());
    EXPECT_EQ(fs::file_size(dir.path() / "d"), 0u);
}

}  // namespace
