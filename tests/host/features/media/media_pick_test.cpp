// PickAndEncryptMedia through the bound-call table: a photo picked in the
// (scripted) dialog is encrypted by the real agent, uploaded to the real
// instance and shown from "/desktop-media/"; the checks come in their fixed
// order after the dialog; and the encrypted temporary file is gone after
// every outcome.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "common/base64.hpp"

#include "host/shell/assets/asset_router.hpp"
#include "media_app_fixture.hpp"

namespace tv::host::media::apptest {
namespace {

// Gives a one-colour PNG of exactly w by h pixels, so the tests know the width and height to
// expect. PNG data holds zero bytes, so the string is built from the buffer and its length; the
// buffer belongs to the caller and is released with g_free once copied.
std::string png_bytes(int w, int h) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pixbuf, 0x20a040ff);
    gchar* buf = nullptr;
    gsize len = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buf, &len, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    std::string out(buf, len);
    g_free(buf);
    return out;
}

// The router needs a page tree beside the media lookup. This one has no files, so a picture that
// comes back can only have come through the token lookup.
struct EmptyTree : shell::PageTree {
    std::optional<std::string> file(const std::string&) const override { return std::nullopt; }
    Result<std::string> index() const override { return std::string("<!doctype html>"); }
};

// The body of an answer of the media route, from memory or file slices.
std::string body_of(const shell::AssetResponse& r) {
    std::string out;
    for (const auto& piece : r.body) {
        if (const auto* s = std::get_if<std::string>(&piece)) {
            out += *s;
            continue;
        }
        // A piece that is not text must be a file slice, or std::get throws. The read uses the
        // slice's own offset and leaves the descriptor's position alone, and a short read fails
        // the test rather than passing as zero bytes.
        const auto& slice = std::get<http_serve::FileSlice>(piece);
        std::string part(slice.length, '\0');
        EXPECT_EQ(::pread(slice.file->fd(), part.data(), part.size(), static_cast<off_t>(slice.offset)),
                  static_cast<ssize_t>(part.size()));
        out += part;
    }
    return out;
}

class Pick : public MediaApp {};

TEST_F(Pick, APhotoIsEncryptedUploadedAndPreviewed) {
    start_instance();
    start();
    // The address is configured with a trailing slash on purpose: the URL checked below must still
    // have a single slash before "api".
    configure(instance_url() + "/");
    const std::string photo = png_bytes(640, 480);
    shell_.answer_next(file("holiday.png", photo).string());

    auto r = call("PickAndEncryptMedia");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    const json& pick = *r;
    // The JSON object iterates in key order, so this list has to stay alphabetical. Comparing
    // whole lists makes an extra field fail as well as a missing one.
    const std::vector<std::string> keys = {"alg",  "canceled", "chunkSize", "height", "key", "mediaId",
                                           "mime", "name",     "previewToken", "size", "url", "width"};
    std::vector<std::string> got;
    for (auto& [k, v] : pick.items()) got.push_back(k);
    EXPECT_EQ(got, keys);
    EXPECT_EQ(pick["canceled"], false);
    EXPECT_TRUE(is_token(pick["mediaId"].get<std::string>())) << pick;
    EXPECT_TRUE(pick["url"].get<std::string>().starts_with(instance_url() + "/api/media/" +
                                                           pick["mediaId"].get<std::string>() + "?"))
        << pick;
    // 32 key bytes in padded base64 take 4 characters for each started group of 3: 11 groups, 44
    // characters.
    EXPECT_EQ(pick["key"].get<std::string>().size(), 44u);
    EXPECT_EQ(pick["mime"], "image/png");
    EXPECT_EQ(pick["name"], "holiday.png");
    EXPECT_EQ(pick["size"], photo.size());
    EXPECT_EQ(pick["alg"], 1);
    EXPECT_EQ(pick["chunkSize"], 65536);
    EXPECT_EQ(pick["width"], 640);
    EXPECT_EQ(pick["height"], 480);
    ASSERT_TRUE(is_token(pick["previewToken"].get<std::string>())) << pick;

    const auto dialogs = shell_.dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, "open");
    EXPECT_EQ(dialogs[0].title, "Attach a file");
    ASSERT_EQ(dialogs[0].filters.size(), 2u);
    EXPECT_EQ(dialogs[0].filters[0].display_name, "Photos & Videos");
    EXPECT_EQ(dialogs[0].filters[0].pattern, "*.jpg;*.jpeg;*.png;*.gif;*.heic;*.webp;*.mp4;*.mov;*.m4v");
    EXPECT_EQ(dialogs[0].filters[1].display_name, "All Files");
    EXPECT_EQ(dialogs[0].filters[1].pattern, "*.*");

    // The instance holds the encrypted file, not the photo: header, one tag
    // per chunk, and the bearer token opened the upload.
    auto stored = api_->get("/api/media/" + pick["mediaId"].get<std::string>());
    ASSERT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body.substr(0, 4), "TVM1");
    // A 16-byte header, the content at its own length, and 16 bytes for each started chunk of
    // 65536. A photo of 65536 bytes would add one tag and one of 65537 bytes two; 200000 bytes
    // would make 16 + 200000 + 64 = 200080.
    EXPECT_EQ(stored.body.size(), 16 + photo.size() + 16 * ((photo.size() + 65535) / 65536));
    // The start of a PNG is its signature and dimensions, which would be found here if the photo
    // had been stored unencrypted.
    EXPECT_EQ(stored.body.find(photo.substr(0, 64)), std::string::npos);

    // Only the preview stays in the media folder, shown under its token.
    const auto previews = media_files();
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_TRUE(is_named(previews[0], "preview-", ".png")) << previews[0];
    EmptyTree tree;
    // The lookup asks the app for its registry on each request and treats a missing registry like
    // an unknown token, so the router holds no registry of its own.
    shell::AssetRouter router(
        tree,
        [this](const std::string& token) -> std::optional<fs::path> {
            auto registry = app().media().registry();
            return registry ? registry->lookup(token) : std::nullopt;
        }, [] { return std::string("b"); });
    const std::string route = "/desktop-media/" + pick["previewToken"].get<std::string>();
    auto whole = router.route({"GET", route, {}});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Type"), "image/png");
    // Shown, never run in the page's origin, whatever the sender named it.
    EXPECT_EQ(whole.header("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(whole.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(body_of(whole), photo);
    // Both ends of a byte range count, so 0-99 is 100 bytes, answered with 206 instead of 200.
    auto head = router.route({"GET", route, {{"range", "bytes=0-99"}}});
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(body_of(head), photo.substr(0, 100));
}

// With the agent, instance and token all absent, a cancelled dialog must still succeed, which
// shows that none of them is checked before the dialog closes.
TEST_F(Pick, CancellingComesFirstAndGivesAnEmptyRecord) {
    start("", "sealwright sidecar not found: x");  // no agent, no instance, no token
    shell_.answer_next("");
    auto r = call("PickAndEncryptMedia");
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // Cancelling gives the same twelve fields as a successful pick, with empty values, so the page
    // can read either record the same way.
    EXPECT_EQ(*r, json::parse(R"({"canceled":true,"mediaId":"","url":"","key":"","mime":"","name":"","size":0,
                                  "alg":0,"chunkSize":0,"width":0,"height":0,"previewToken":""})"));
    // A dialog that fails is an error with its reason and is not taken for a cancel.
    shell_.fail_next_dialog("portal gone");
    EXPECT_EQ(error_of("PickAndEncryptMedia"), "media: open file dialog: portal gone");
}

// Each step repairs one precondition and leaves later ones broken, so the message shows which
// check runs first: folder, agent, instance, then reading and encrypting the file. The order of
// the steps is what is tested.
TEST_F(Pick, ChecksAfterTheDialogFailInTheirOrder) {
    const std::string picked = file("a.png", png_bytes(2, 2)).string();
    {
        // The media folder could not be made: its parent is a file.
        tv::test::spit(root_.path() / "cachefile", "x");
        // The variable has to be set before start(), which is where the folder is set up. The
        // block ends its effect, so the next start() gets a usable folder again.
        tv::test::ScopedEnv bad_cache("XDG_CACHE_HOME", (root_.path() / "cachefile").string());
        start("", "not found");
        shell_.answer_next(picked);
        EXPECT_EQ(error_of("PickAndEncryptMedia"), "media: temp directory unavailable (see startup log)");
    }
    start("", "sealwright sidecar not found: x");
    shell_.answer_next(picked);
    EXPECT_EQ(error_of("PickAndEncryptMedia"), "media: sidecar unavailable: sealwright sidecar not found: x");

    start();
    shell_.answer_next(picked);
    EXPECT_EQ(error_of("PickAndEncryptMedia"), "media: instance not configured");

    tv::test::FaultServer server;
    configure(server.url("/"));
    // Without an extension the type has to come from the content, so the app itself opens the file
    // and reports the failure. The ".png" name below already settles the type, and the missing
    // file is first reported by the agent as an encrypt error.
    shell_.answer_next((root_.path() / "picked" / "missing-file").string());
    EXPECT_EQ(error_of("PickAndEncryptMedia"),
              "media: read file: open " + (root_.path() / "picked" / "missing-file").string() +
                  ": No such file or directory");
    shell_.answer_next((root_.path() / "picked" / "missing.png").string());
    const std::string encrypt = error_of("PickAndEncryptMedia");
    EXPECT_TRUE(encrypt.starts_with("media: encrypt: sealwright: media io: ")) << encrypt;
    // Both failures happen before the upload, so the server has seen no request.
    EXPECT_TRUE(server.seen().empty());
    EXPECT_EQ(media_files(), std::vector<std::string>{});
}

TEST_F(Pick, ARefusedUploadNamesTheStatusAndBodyAndLeavesNothingBehind) {
    tv::test::FaultServer server;
    server.on("/api/media/", tv::test::FaultAnswer::status_with(413, R"({"error":"upload larger than 10 bytes"})"));
    start();
    configure(server.url("/"));
    // No "auth_token" stored: the upload goes out without a token.
    shell_.answer_next(file("clip.MOV", std::string(200000, 'm')).string());
    // The server's status and its body are both passed on to the page, after the method and full
    // address of the upload.
    EXPECT_EQ(error_of("PickAndEncryptMedia"), "media: upload: POST " + server.url("") +
                                                   R"(/api/media/: status 413: {"error":"upload larger than 10 bytes"})");
    EXPECT_EQ(media_files(), std::vector<std::string>{});
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    const auto& upload = seen[0];
    EXPECT_FALSE(upload.header("Authorization").has_value());
    // The capitals of the extension stay in the temporary file's name.
    const auto at = upload.body.find("filename=\"") + 10;
    EXPECT_TRUE(is_named(upload.body.substr(at, upload.body.find('"', at) - at), "enc-", ".MOV")) << upload.body.substr(0, 300);
}

TEST_F(Pick, TypesComeFromTheLowerCasedExtensionOrFromTheContent) {
    tv::test::FaultServer server;
    // The server gives every upload the same id and URL, so the checks in the loop show that both
    // come from its answer and are not worked out locally.
    server.on("/api/media/",
              tv::test::FaultAnswer::status_with(201, R"({"id":"00ff","signed_url":"http://x/s","byte_size":1})"));
    start();
    configure(server.url("/"));
    ASSERT_TRUE(secrets::set("auth_token", "tok-1").has_value());
    // A known extension decides the type whatever its case; "notes" and "scan" have none and are
    // judged by content, and an unknown extension with unrecognised bytes ends as octet-stream.
    // Width and height are 0 where no picture size is found. The HEIC literal is split after \x18
    // because the "f" that follows would be read as another hex digit, and its length is given
    // because it holds zero bytes.
    const struct {
        std::string name, content, mime;
        int width, height;
    } cases[] = {
        {"clip.MOV", std::string(1000, 'm'), "video/quicktime", 0, 0},
        {"notes", "just some words\n", "text/plain; charset=utf-8", 0, 0},
        {"IMG_0001.HEIC", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "image/heic", 0, 0},
        {"scan", png_bytes(3, 5), "image/png", 3, 5},
        {"data.unknownext", std::string("\x00\x01\x02\x03", 4), "application/octet-stream", 0, 0},
    };
    for (const auto& c : cases) {
        shell_.answer_next(file(c.name, c.content).string());
        auto r = call("PickAndEncryptMedia");
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
        EXPECT_EQ((*r)["mime"], c.mime) << c.name;
        EXPECT_EQ((*r)["width"], c.width) << c.name;
        EXPECT_EQ((*r)["height"], c.height) << c.name;
        EXPECT_EQ((*r)["mediaId"], "00ff");
        EXPECT_EQ((*r)["url"], "http://x/s");
        auto preview = app().media().registry()->lookup((*r)["previewToken"]);
        ASSERT_TRUE(preview.has_value());
        // The name is "preview-" (8 characters), a 32-character token and the extension, so
        // position 40 starts the extension. It keeps its capitals, ".MOV" for the first case,
        // although the type was found from lower case.
        EXPECT_EQ(preview->filename().string().substr(8 + 32), c.name.find('.') == std::string::npos
                                                                 ? ""
                                                                 : c.name.substr(c.name.rfind('.')));
        EXPECT_EQ(tv::test::slurp(*preview), c.content);
    }
    for (const auto& seen : server.seen()) EXPECT_EQ(seen.header("Authorization").value_or("-"), "Bearer tok-1");
    // Successful picks leave their previews in the folder, so only the encrypted files are counted
    // here.
    EXPECT_EQ(media_files("enc-"), std::vector<std::string>{});
}

// A file the page holds (dropped or pasted) goes the same way as a picked
// one; its bytes become the preview, and nothing stays after a failure.
TEST_F(Pick, BytesFromThePageAreEncryptedUploadedAndPreviewed) {
    start_instance();
    start();
    configure(instance_url() + "/");
    const std::string photo = png_bytes(30, 20);
    // The name comes from the page and may hold a path. Only its last part, "cat.png", may reach
    // the record, and the stored preview gets a generated name.
    auto r = call("EncryptMediaData", json::array({"../../etc/cat.png", base64::encode(as_bytes(photo))}));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ((*r)["canceled"], false);
    EXPECT_EQ((*r)["name"], "cat.png");
    EXPECT_EQ((*r)["mime"], "image/png");
    EXPECT_EQ((*r)["size"], photo.size());
    EXPECT_EQ((*r)["width"], 30);
    EXPECT_EQ((*r)["height"], 20);
    EXPECT_TRUE(shell_.dialogs().empty());
    auto stored = api_->get("/api/media/" + (*r)["mediaId"].get<std::string>());
    ASSERT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body.substr(0, 4), "TVM1");
    // This listing is kept as the baseline for the failures below: the first preview has to
    // survive them and nothing may be added.
    const auto files = media_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_named(files[0], "given-", ".png")) << files[0];
    auto registry = app().media().registry();
    ASSERT_TRUE(registry);
    const auto shown = registry->lookup((*r)["previewToken"].get<std::string>());
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(tv::test::slurp(*shown), photo);

    // Only the start of the message is compared, as the decoder's wording follows "media: data: ".
    // The second text is one group of four characters longer than the largest allowed file needs,
    // so it stands for more than 67108864 bytes.
    const struct {
        json args;
        std::string error;
    } refused[] = {
        {json::array({"a.png", "not base64!"}), "media: data: "},
        {json::array({"a.png", std::string(base64::encoded_size(kMaxMediaDataBytes) + 4, 'A')}),
         "media: data larger than 67108864 bytes"},
    };
    for (const auto& c : refused) {
        const std::string error = error_of("EncryptMediaData", c.args);
        EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
    tv::test::FaultServer server;
    server.on("/api/media/", tv::test::FaultAnswer::status_with(500, R"({"error":"disk full"})"));
    // The running app is pointed at the failing server without a restart, so its first preview is
    // still in the folder. A listing equal to the baseline then means that the failed upload left
    // neither an encrypted file nor a second preview.
    configure(server.url("/"));
    EXPECT_TRUE(error_of("EncryptMediaData", json::array({"b.png", base64::encode(as_bytes(photo))})).starts_with("media: upload: "));
    EXPECT_EQ(media_files(), files);
}

}  // namespace
}  // namespace tv::host::media::apptest
