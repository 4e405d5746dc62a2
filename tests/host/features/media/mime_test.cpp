// The type of a picked file: by extension from the compiled-in table, else by
// sniffing the first 512 bytes after the WHATWG MIME Sniffing rules, with
// libsoup's content sniffer (an independent implementation of the same
// standard) as the oracle for every sniffed case.
#include <gtest/gtest.h>

#include <libsoup/soup.h>
#include <sys/stat.h>

#include "host/features/media/pipeline/mime_detect.hpp"
#include "host/base/http_serve/mime_type.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tv::host::media_pipeline::detect_mime;
using tv::host::http_serve::sniff_mime;

namespace {

std::string soup_sniff(std::string_view bytes) {
    SoupContentSniffer* sniffer = soup_content_sniffer_new();
    SoupMessage* msg = soup_message_new("GET", "http://127.0.0.1/x");
    GBytes* buf = g_bytes_new(bytes.data(), bytes.size());
    char* type = soup_content_sniffer_sniff(sniffer, msg, buf, nullptr);
    std::string out = type ? type : "";
    g_free(type);
    g_bytes_unref(buf);
    g_object_unref(msg);
    g_object_unref(sniffer);
    return out;
}

std::string essence(const std::string& type) { return type.substr(0, type.find(';')); }

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// An MPEG-1 Layer III frame of 128 kbit/s at 44.1 kHz (417 bytes), twice.
std::string mp3_frames() {
    std::string frame = bytes({0xFF, 0xFB, 0x90, 0x64}) + std::string(413, '\x11');
    return frame + frame;
}

struct SniffCase {
    const char* what;
    std::string head;
    const char* ours;
    // False where Debian's libsoup (which follows the standard as of 2013)
    // does not: it has no archive step and no AVI row, takes any EBML file
    // for WebM, and finds "mp4" only in the major brand.
    bool soup_agrees = true;
};

TEST(Sniff, FollowsTheStandardAndAgreesWithLibsoup) {
    const std::string webm = bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42,
                                    0xF2, 0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x84}) +
                             "webm" + bytes({0x42, 0x87, 0x81, 0x04});
    const std::string mp4 = std::string("\0\0\0\x18" "ftypmp42\0\0\0\0" "mp42isom", 24);
    const std::string mp4_compat = std::string("\0\0\0\x1c" "ftypisom\0\0\x02\0" "isomiso2mp41", 28);
    const SniffCase cases[] = {
        {"HTML after blanks", " \t\r\n<!DOCTYPE html>", "text/html; charset=utf-8"},
        {"HTML any case", "<hTmL lang=en>", "text/html; charset=utf-8"},
        {"HTML comment", "<!-- x -->", "text/html; charset=utf-8"},
        {"HTML b tag", "<b>bold</b>", "text/html; charset=utf-8"},
        {"not a tag end", "<bodyx>", "text/plain; charset=utf-8"},
        {"comment without end", "<!--x", "text/plain; charset=utf-8"},
        {"XML", "\n<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
        {"PDF", "%PDF-1.7\n", "application/pdf"},
        {"PDF after blank", " %PDF-1.7", "text/plain; charset=utf-8"},
        {"PostScript", "%!PS-Adobe-3.0\n", "application/postscript"},
        {"UTF-16BE", bytes({0xFE, 0xFF, 0, 'h', 0, 'i'}), "text/plain; charset=utf-16be"},
        {"UTF-16LE", bytes({0xFF, 0xFE, 'h', 0, 'i', 0}), "text/plain; charset=utf-16le"},
        {"UTF-8 BOM", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
        {"icon", bytes({0, 0, 1, 0, 1, 0, 16, 16}), "image/x-icon"},
        {"cursor", bytes({0, 0, 2, 0, 1, 0, 16, 16}), "image/x-icon"},
        {"BMP", "BM\x36\0\0\0", "image/bmp"},
        {"GIF87a", "GIF87a\x01\0\x01\0", "image/gif"},
        {"GIF89a", "GIF89a\x01\0\x01\0", "image/gif"},
        {"WebP", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "image/webp"},
        {"PNG", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR", "image/png"},
        {"JPEG", "\xFF\xD8\xFF\xE0\0\x10JFIF", "image/jpeg"},
        {"AIFF", std::string("FORM\0\0\0\0AIFFCOMM", 16), "audio/aiff"},
        {"MP3 with ID3", "ID3\x04\0\0\0\0\0\0", "audio/mpeg"},
        {"Ogg", std::string("OggS\0\x02\0\0", 8), "application/ogg"},
        {"MIDI", std::string("MThd\0\0\0\x06\0\x01", 10), "audio/midi"},
        {"AVI", std::string("RIFF\0\0\0\0AVI LIST", 16), "video/avi", false},
        {"WAVE", std::string("RIFF\0\0\0\0WAVEfmt ", 16), "audio/wave"},
        {"MP4 major brand", mp4, "video/mp4"},
        {"MP4 compatible brand", mp4_compat, "video/mp4", false},
        {"MP4 box longer than the data", mp4.substr(0, 12), "application/octet-stream"},
        {"MP4 box size not a multiple of 4", std::string("\0\0\0\x17" "ftypmp42\0\0\0\0" "mp42iso", 23),
         "application/octet-stream"},
        {"HEIC (no mp4 brand)", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "application/octet-stream"},
        {"WebM", webm, "video/webm"},
        {"Matroska, not WebM", webm.substr(0, 24) + "mkv!" + webm.substr(28), "application/octet-stream", false},
        {"MP3 without ID3", mp3_frames(), "audio/mpeg", false},
        {"one MP3 frame header alone", mp3_frames().substr(0, 100), "application/octet-stream"},
        {"gzip", "\x1F\x8B\x08\0", "application/x-gzip", false},
        {"zip", "PK\x03\x04\x14\0", "application/zip", false},
        {"RAR", std::string("Rar!\x1A\x07\0\xCF", 8), "application/x-rar-compressed", false},
        {"WOFF", std::string("wOFF\0\x01\0\0", 8), "font/woff", false},
        {"WOFF2", std::string("wOF2\0\x01\0\0", 8), "font/woff2", false},
        {"plain text", "just some words\n", "text/plain; charset=utf-8"},
        {"nothing", "", "text/plain; charset=utf-8"},
        {"control bytes", bytes({'a', 'b', 0x01}), "application/octet-stream"},
        {"escape is text", "\x1B[0m colours", "text/plain; charset=utf-8"},
        {"binary after 512 bytes", std::string(512, 'a') + std::string(8, '\0'), "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sniff_mime(c.head), c.ours);
        if (!c.soup_agrees) continue;
        // libsoup sniffs at most 512 bytes as well.
        EXPECT_EQ(essence(c.ours), soup_sniff(std::string_view(c.head).substr(0, 512)));
    }
}

class DetectMime : public ::testing::Test {
protected:
    tv::test::TempDir dir;
    fs::path file(const std::string& name, const std::string& content) {
        fs::create_directories((dir.path() / name).parent_path());
        tv::test::spit(dir.path() / name, content);
        return dir.path() / name;
    }
};

TEST_F(DetectMime, TheExtensionWinsWithoutParameters) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"notes.txt", "text/plain"},    {"PAGE.HTML", "text/html"},     {"clip.MOV", "video/quicktime"},
        {"IMG_0001.HEIC", "image/heic"}, {"photo.JpG", "image/jpeg"},    {"a.b.c.mp4", "video/mp4"},
        {"report.pdf", "application/pdf"}, {"sheet.xlsx", "application/vnd.openxmlformats-officedocument."
                                                         "spreadsheetml.sheet"},
    };
    for (const auto& c : cases) {
        // The content says something else: the extension is not second-guessed.
        auto t = detect_mime(file(c.name, "GIF89a"));
        ASSERT_TRUE(t.has_value()) << c.name;
        EXPECT_EQ(*t, c.type) << c.name;
    }
}

TEST_F(DetectMime, WithoutAKnownExtensionTheContentDecides) {
    EXPECT_EQ(*detect_mime(file("notes", "plain words")), "text/plain; charset=utf-8");
    EXPECT_EQ(*detect_mime(file("scan.unknownext", "\x89PNG\r\n\x1A\n....")), "image/png");
    EXPECT_EQ(*detect_mime(file("dir.d/noext", "%PDF-1.4")), "application/pdf");
    EXPECT_EQ(*detect_mime(file("blob", std::string("\0\x01\x02", 3))), "application/octet-stream");
    EXPECT_EQ(*detect_mime(file("empty", "")), "text/plain; charset=utf-8");
    // Only the first 512 bytes are looked at.
    EXPECT_EQ(*detect_mime(file("long", std::string(512, 'x') + std::string(100, '\0'))), "text/plain; charset=utf-8");

    auto missing = detect_mime(dir.path() / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "open " + (dir.path() / "missing").string() + ": No such file or directory");
    fs::create_directory(dir.path() / "folder");
    auto folder = detect_mime(dir.path() / "folder");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().text(), "read " + (dir.path() / "folder").string() + ": Is a directory");
}

}  // namespace
