// The media route as the real web view reaches it: several ranges in one
// answer, a file that shrinks while it is read, and received files that
// carry markup or script loaded in a frame of the page, where they must not
// run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/features/media/media_service.hpp"
#include "host/features/storage/page_storage.hpp"
#include "window_fixture.hpp"

namespace tv::host::shell {
namespace {

using testing::pump_until;
using testing::Window;

class MediaWindow : public Window {
protected:
    // Writes `bytes` into the media folder as `name` and gives its URL.
    std::string media_url(const std::string& name, const std::string& bytes) {
        auto registry = app.media().registry();
        auto file = registry->dir() / name;
        std::ofstream(file, std::ios::binary) << bytes;
        auto token = registry->register_path(file);
        EXPECT_TRUE(token) << token.error().text();
        return "/desktop-media/" + token.value_or("");
    }
};

TEST_F(MediaWindow, SeveralRangesInOneAnswer) {
    ASSERT_TRUE(pump_until([&] { return app.media().registry() != nullptr; }));
    std::string content;
    for (int i = 0; i < 500; ++i) content += static_cast<char>('a' + i % 26);
    const auto url = media_url("clip.bin", content);

    auto answer = js("const r = await fetch('" + url + "', { headers: { Range: 'bytes=0-9, 20-24' } });"
                     "const body = await r.text();"
                     "return JSON.stringify({ status: r.status, type: r.headers.get('content-type'),"
                     "  length: r.headers.get('content-length'), body })");
    auto j = nlohmann::json::parse(answer, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << answer;
    EXPECT_EQ(j["status"], 206);
    const std::string type = j["type"];
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(prefix)) << type;
    const std::string boundary = type.substr(prefix.size());
    const std::string part_type = "\r\nContent-Type: text/plain; charset=utf-8";
    EXPECT_EQ(j["body"], "--" + boundary + part_type + "\r\nContent-Range: bytes 0-9/500\r\n\r\n" + content.substr(0, 10) +
                             "\r\n--" + boundary + part_type + "\r\nContent-Range: bytes 20-24/500\r\n\r\n" +
                             content.substr(20, 5) + "\r\n--" + boundary + "--\r\n");
    EXPECT_EQ(j["length"], std::to_string(j["body"].get<std::string>().size()));

    // More ranges than a request may name: the whole file.
    std::string many = "bytes=0-0";
    for (int i = 1; i <= 20; ++i) many += "," + std::to_string(i * 10) + "-" + std::to_string(i * 10);
    EXPECT_EQ(js("const r = await fetch('" + url + "', { headers: { Range: '" + many + "' } });"
                 "return r.status + ' ' + ((await r.text()) === '" + content + "')"),
              "200 true");
    // An empty file opens as an empty file, with or without a range.
    const auto empty = media_url("empty.bin", "");
    EXPECT_EQ(js("const r = await fetch('" + empty + "', { headers: { Range: 'bytes=0-' } });"
                 "return r.status + ' [' + (await r.text()) + ']'"),
              "200 []");
}

// A received file whose bytes are an HTML page (or an SVG drawing) with a
// script that reaches for the page: set a flag on it, post it a message,
// call a bound method. Loaded in a frame of the real window, none of it
// runs; an image from the same route still shows.
TEST_F(MediaWindow, ReceivedMarkupNeverRunsInAFrame) {
    ASSERT_TRUE(pump_until([&] { return app.media().registry() != nullptr; }));
    ASSERT_TRUE(pump_until([&] { return app.storage().app_store() != nullptr; }));
    const std::string script =
        "<script>"
        "try { parent.__ran = 'flag'; } catch (e) {}"
        "try { parent.postMessage('ran', '*'); } catch (e) {}"
        "try { parent.go.main.App.KVSet('from-attachment', 'ran'); } catch (e) {}"
        "</script>";
    const auto html_by_name = media_url("note.html", "<!DOCTYPE html><html><body><p>hello</p>" + script + "</body></html>");
    const auto html_by_bytes = media_url("note", "<html><body>" + script + "</body></html>");
    const auto svg = media_url("drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\">" + script + "</svg>");

    GdkPixbuf* dot = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
    gdk_pixbuf_fill(dot, 0x336699ff);
    auto png_path = app.media().registry()->dir() / "dot.png";
    ASSERT_TRUE(gdk_pixbuf_save(dot, png_path.c_str(), "png", nullptr, nullptr));
    g_object_unref(dot);
    const auto png = "/desktop-media/" + app.media().registry()->register_path(png_path).value();

    auto report = js(
        "const seen = [];"
        "window.addEventListener('message', (e) => seen.push(String(e.data)));"
        "const frame = (src) => new Promise((resolve) => {"
        "  const f = document.createElement('iframe');"
        "  f.onload = () => resolve('loaded');"
        "  f.src = src;"
        "  document.body.appendChild(f);"
        "});"
        "const loads = [await frame('" + html_by_name + "'), await frame('" + html_by_bytes + "'), await frame('" + svg + "')];"
        // Messages from this window's event loop arrive in the order posted:
        // one the frames posted while loading would come before this one.
        "await new Promise((resolve) => {"
        "  window.addEventListener('message', (e) => { if (e.data === 'done') resolve(); });"
        "  window.postMessage('done', '*');"
        "});"
        "const headers = async (url) => {"
        "  const r = await fetch(url);"
        "  return [r.headers.get('content-type'), r.headers.get('x-content-type-options'),"
        "          r.headers.get('content-security-policy')].join(' | ');"
        "};"
        "const img = new Image();"
        "img.src = '" + png + "';"
        "await img.decode();"
        "return JSON.stringify({ loads, seen, flag: window.__ran || null,"
        "  html_by_name: await headers('" + html_by_name + "'), html_by_bytes: await headers('" + html_by_bytes + "'),"
        "  svg: await headers('" + svg + "'), png: await headers('" + png + "'),"
        "  image: img.naturalWidth + 'x' + img.naturalHeight })");
    auto j = nlohmann::json::parse(report, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << report;
    EXPECT_EQ(j["loads"], nlohmann::json({"loaded", "loaded", "loaded"}));
    EXPECT_EQ(j["seen"], nlohmann::json({"done"}));
    EXPECT_TRUE(j["flag"].is_null()) << j["flag"];
    EXPECT_EQ(j["html_by_name"], "text/plain; charset=utf-8 | nosniff | sandbox");
    EXPECT_EQ(j["html_by_bytes"], "text/plain; charset=utf-8 | nosniff | sandbox");
    EXPECT_EQ(j["svg"], "image/svg+xml | nosniff | sandbox");
    EXPECT_EQ(j["png"], "image/png | nosniff | sandbox");
    EXPECT_EQ(j["image"], "3x2");
    auto written = app.storage().app_store()->get("from-attachment");
    ASSERT_TRUE(written);
    EXPECT_FALSE(*written);
}

// A file that shrinks while the web view reads it: the load fails rather
// than ending early as if the body were whole. The file shrinks as soon as
// the read has begun; whenever that lands, the page may see the whole
// original body (had it all been read first) or a failure, never a short
// body taken for a complete one.
TEST_F(MediaWindow, FileThatShrinksWhileReadFailsTheLoad) {
    ASSERT_TRUE(pump_until([&] { return app.media().registry() != nullptr; }));
    constexpr std::uintmax_t kSize = std::uintmax_t{1} << 30;  // sparse: no disk is used
    const auto url = media_url("shrinking.bin", "x");
    const auto file = app.media().registry()->dir() / "shrinking.bin";
    std::filesystem::resize_file(file, kSize);
    js("window.__read = fetch('" + url + "').then(async (r) => {"
       "  const reader = r.body.getReader();"
       "  let n = 0;"
       "  for (;;) { const { done, value } = await reader.read(); if (done) break; n += value.length; }"
       "  return 'complete ' + n;"
       "}).catch(() => 'failed');"
       "return ''");
    std::filesystem::resize_file(file, 1 << 20);
    const auto outcome = js("return await window.__read");
    EXPECT_TRUE(outcome == "failed" || outcome == "complete " + std::to_string(kSize)) << outcome;
    EXPECT_EQ(js("return await window.go.main.App.Ping('after')"), "pong: after");
}

}  // namespace
}  // namespace tv::host::shell
