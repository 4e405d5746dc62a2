// The streaming multipart reader on its own: the same parts whatever the
// chunking, and a one-line refusal for each malformed body.
#include <gtest/gtest.h>

#include "instance/wire/multipart.hpp"

namespace tv::instance {
namespace {

// Flattens the callbacks into one string, so order, headers and content are compared together. A
// part named x without filename or type, holding hi, becomes [x|-|]hi[/]. Data is appended without
// a mark between calls, so the way a part was split does not show.
struct Collect : MultipartSink {
    std::string out;
    Status begin_part(const PartHeaders& h) override {
        out += "[" + h.name + "|" + h.filename.value_or("-") + "|" + h.content_type + "]";
        return {};
    }
    Status part_data(ByteView d) override {
        out.append(reinterpret_cast<const char*>(d.data()), d.size());
        return {};
    }
    Status end_part() override {
        out += "[/]";
        return {};
    }
};

// Feeds `body` in pieces of `step` bytes; returns the parts or the error.
std::string read(const std::string& boundary, const std::string& body, std::size_t step) {
    Collect sink;
    MultipartReader reader(boundary, sink);
    for (std::size_t i = 0; i < body.size(); i += step) {
        // `step` must be above zero or the loop would not advance. substr shortens the last piece
        // by itself.
        if (auto s = reader.feed(as_bytes(std::string_view(body).substr(i, step))); !s) return "error: " + s.error().text();
    }
    // Only finish can tell that the input ended too early, so it has to follow the last feed.
    if (auto s = reader.finish(); !s) return "error: " + s.error().text();
    return sink.out;
}

TEST(Multipart, SamePartsWhateverTheChunking) {
    // The first part's content holds a near miss of the boundary that must come through as data.
    // The second part has a lower-case header name, an unquoted name and no content. Preamble and
    // epilogue must not appear in the result.
    const std::string body =
        "preamble\r\n--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a \\\"q\\\".bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n\r\n--b0undar not yet\r\n--b0undary\r\n"
        "content-disposition: form-data; name=x\r\n\r\n\r\n--b0undary--\r\nepilogue";
    const std::string want =
        "[file|a \"q\".bin|application/octet-stream]\r\n--b0undar not yet[/][x|-|][/]";
    // One byte at a time splits every delimiter and header; 4096 is larger than the body, so it
    // arrives whole.
    for (std::size_t step : {1u, 2u, 3u, 7u, 13u, 64u, 4096u}) EXPECT_EQ(read("b0undary", body, step), want) << step;
}

TEST(Multipart, MalformedBodiesAreRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc", "multipart body cut off before its closing boundary"},
        {"no boundary at all", "multipart body cut off before its closing boundary"},
        {"--bX\r\n\r\n", "malformed multipart boundary line"},
        {"--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--", "multipart part without Content-Disposition"},
        {"--b\r\nContent-Disposition: attachment\r\n\r\nx\r\n--b--", "multipart part is not form-data"},
        {"--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b--", "multipart part without a field name"},
        {"--b\r\nContent-Disposition: form-data; name=\"f\r\n\r\nx\r\n--b--", "malformed multipart Content-Disposition"},
        {"--b\r\n" + std::string(20000, 'h') + "\r\n\r\n", "multipart part headers too long"},
    };
    for (const auto& [body, error] : cases) {
        // Pieces of 5 bytes also split headers here. The error may come from feed or finish, as
        // read reports both alike.
        EXPECT_EQ(read("b", body, 5), "error: " + error) << body.substr(0, 40);
    }
}

TEST(Multipart, BoundaryFromTheContentType) {
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc").value_or("?"), "abc");
    // The type matches in any case, and the quotes are removed while the space and colon inside
    // stay.
    EXPECT_EQ(multipart_boundary("Multipart/Form-Data;boundary=\"a b:c\"").value_or("?"), "a b:c");
    for (const char* bad : {"text/plain; boundary=a", "multipart/form-data", "multipart/form-data; boundary=",
                            "multipart/form-data; boundary=\"unclosed", "multipart/form-data; boundary=a\x01"}) {
        EXPECT_FALSE(multipart_boundary(bad)) << bad;
    }
    // A boundary may have at most 70 characters, so 71 is just over the limit.
    EXPECT_FALSE(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'a')));
}

}  // namespace
}  // namespace tv::instance
