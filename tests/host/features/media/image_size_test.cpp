// Image sizes from headers: PNG and JPEG files made by a real encoder
// (gdk-pixbuf) in several shapes, GIF headers, and the formats and damage
// that must give (0, 0).
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "host/features/media/pipeline/image_size.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tv::host::media_pipeline::Dimensions;
using tv::host::media_pipeline::image_dimensions;
using tv::host::media_pipeline::image_dimensions_of;

namespace {

// An image of w x h encoded by gdk-pixbuf as `type` ("png" or "jpeg").
std::string encoded(int w, int h, const char* type, bool alpha = false) {
    // 8 bits per sample is the only depth gdk-pixbuf supports.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    gchar* buf = nullptr;
    gsize len = 0;
    GError* err = nullptr;
    const gboolean ok = gdk_pixbuf_save_to_buffer(pixbuf, &buf, &len, type, &err, nullptr);
    // Released before the result is checked, so the failure path does not leak it.
    g_object_unref(pixbuf);
    if (!ok) {
        // ASSERT macros return void and cannot be used in a function that returns a string, so the
        // failure is recorded and an empty string returned, which then fails the caller's size
        // check as well.
        ADD_FAILURE() << "encode " << type << ": " << (err ? err->message : "?");
        g_clear_error(&err);
        return {};
    }
    std::string out(buf, len);
    g_free(buf);
    return out;
}

// Builds the 13 bytes that open a GIF: the signature, width and height with the low byte first,
// the flags and two zero bytes. A width of 320 is 0x0140 and is written as 0x40, 0x01.
std::string gif_header(int w, int h, unsigned flags = 0) {
    std::string g = "GIF89a";
    g.push_back(static_cast<char>(w & 0xff));
    g.push_back(static_cast<char>(w >> 8));
    g.push_back(static_cast<char>(h & 0xff));
    g.push_back(static_cast<char>(h >> 8));
    g.push_back(static_cast<char>(flags));
    g.append("\0\0", 2);
    return g;
}

TEST(ImageDimensions, ReadsWhatRealEncodersWrite) {
    for (auto [w, h] : {std::pair{1, 1}, {640, 480}, {480, 640}, {4000, 3}, {3, 65535}, {65535, 2}}) {
        EXPECT_EQ(image_dimensions_of(encoded(w, h, "png")), (Dimensions{w, h})) << "png " << w << "x" << h;
        EXPECT_EQ(image_dimensions_of(encoded(w, h, "png", true)), (Dimensions{w, h})) << "png rgba";
        // libjpeg refuses sides above 65500, so the two shapes with a side of 65535 are tried as
        // PNG only.
        if (w < 65500 && h < 65500) {
            EXPECT_EQ(image_dimensions_of(encoded(w, h, "jpeg")), (Dimensions{w, h})) << "jpeg";
        }
    }
    EXPECT_EQ(image_dimensions_of(gif_header(320, 200)), (Dimensions{320, 200}));
    // The top bit of 0x81 announces a colour table and its low three bits, here 1, give 2^(1+1) =
    // 4 entries of 3 bytes: the 12 bytes appended.
    EXPECT_EQ(image_dimensions_of(gif_header(2, 3, 0x81) + std::string(12, '\0')), (Dimensions{2, 3}));
}

TEST(ImageDimensions, JpegFrameHeaderAfterLargeMetadataAndFillBytes) {
    const std::string jpeg = encoded(123, 45, "jpeg");
    // An APP1 segment as big as a camera's EXIF block with its thumbnail,
    // then fill bytes before the next marker.
    std::string app1 = "\xFF\xE1";
    // A JPEG segment's length counts its own two bytes, so 0xFFF0 (65520) is followed by 65518
    // bytes of payload.
    app1 += "\xFF\xF0";
    app1 += std::string(0xFFF0 - 2, 'e');
    // The segment goes in right after the two-byte start marker. The three 0xFF bytes stand before
    // the next marker's own 0xFF and have to be skipped as fill.
    const std::string with_metadata = jpeg.substr(0, 2) + app1 + "\xFF\xFF\xFF" + jpeg.substr(2);
    EXPECT_EQ(image_dimensions_of(with_metadata), (Dimensions{123, 45}));
}

TEST(ImageDimensions, UnknownFormatsAndDamageGiveZero) {
    const std::string png = encoded(10, 20, "png");
    const std::string jpeg = encoded(10, 20, "jpeg");
    std::string bad_crc = png;
    // The header chunk's checksum starts at byte 29: 8 of signature, 4 of length, 4 of type and 13
    // of data come first. Flipping one bit there leaves the size readable but the checksum wrong.
    bad_crc[29] ^= 1;
    std::string zero_width = png;
    zero_width[16] = zero_width[17] = zero_width[18] = zero_width[19] = 0;
    std::string lossless_jpeg = jpeg;  // SOF0 turned into SOF3 (lossless), which image decoders refuse
    // Starts after the start marker and changes only the first SOF0 found, leaving the rest of the
    // file as encoded.
    for (std::size_t i = 2; i + 1 < lossless_jpeg.size(); ++i) {
        if (lossless_jpeg[i] == '\xFF' && lossless_jpeg[i + 1] == '\xC0') {
            lossless_jpeg[i + 1] = '\xC3';
            break;
        }
    }
    // The lengths are given because the bytes contain NULs, which would otherwise end the string
    // early. "ftyp" is a separate literal since its 'f' would be read as another digit of \x18.
    const std::string heic = std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
    const std::string webp = std::string("RIFF\x24\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0\x3f\0\0\x3f\0\0", 30);
    // The cuts fall inside the size fields: 20 bytes of PNG end after the width, and 9 bytes of
    // GIF end halfway through the height. The flags 0x87 promise 256 colours, 768 bytes, and none
    // follow.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"HEIC", heic},
        {"WebP", webp},
        {"empty", ""},
        {"PNG signature alone", png.substr(0, 8)},
        {"PNG cut in its header", png.substr(0, 20)},
        {"PNG header checksum wrong", bad_crc},
        {"PNG width 0", zero_width},
        {"JPEG start alone", "\xFF\xD8"},
        {"JPEG cut before the frame", jpeg.substr(0, 20)},
        {"JPEG lossless", lossless_jpeg},
        {"JPEG scan before frame", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6)},
        {"GIF cut", gif_header(5, 5).substr(0, 9)},
        {"GIF colour table missing", gif_header(5, 5, 0x87)},
        {"text", "hello"},
    };
    for (const auto& c : cases) EXPECT_EQ(image_dimensions_of(c.bytes), (Dimensions{0, 0})) << c.what;
}

TEST(ImageDimensions, FilesAreReadOnlyForImageTypes) {
    tv::test::TempDir dir;
    const fs::path file = dir.path() / "shot.bin";
    tv::test::spit(file, encoded(64, 32, "png"));
    EXPECT_EQ(image_dimensions(file, "image/png"), (Dimensions{64, 32}));
    // The header decides the format, not the type: a PNG typed as JPEG.
    EXPECT_EQ(image_dimensions(file, "image/jpeg"), (Dimensions{64, 32}));
    // The bytes are still a valid PNG, so the zeros come from the type alone.
    EXPECT_EQ(image_dimensions(file, "application/octet-stream"), (Dimensions{0, 0}));
    EXPECT_EQ(image_dimensions(file, "video/mp4"), (Dimensions{0, 0}));
    // A missing file and a folder give zeros like any unknown image, not an error.
    EXPECT_EQ(image_dimensions(dir.path() / "missing.png", "image/png"), (Dimensions{0, 0}));
    EXPECT_EQ(image_dimensions(dir.path(), "image/png"), (Dimensions{0, 0}));
}

}  // namespace
