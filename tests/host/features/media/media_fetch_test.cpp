// FetchAndDecryptMedia through the bound-call table: by the signed URL, by
// id when the signed URL is refused, from the run's cache (even with a wrong
// key), again after the decrypted file was deleted; the instance's refusal,
// a silent server and bad keys; and never a downloaded file left behind.
#include "common/http/duration_text.hpp"
#include "media_app_fixture.hpp"

namespace tv::host::media::apptest {
namespace {

using namespace std::chrono_literals;

class Fetch : public MediaApp {
protected:
    // Uploads `content` as a picked file and gives the pick record.
    json upload(const std::string& name, const std::string& content) {
        shell_.answer_next(file(name, content).string());
        auto r = call("PickAndEncryptMedia");
        EXPECT_TRUE(r.has_value()) << r.error().text();
        return r ? *r : json();
    }
    json fetch(const json& args) {
        auto r = call("FetchAndDecryptMedia", args);
        EXPECT_TRUE(r.has_value()) << r.error().text();
        return r ? *r : json();
    }
    std::string plaintext_of(const json& result) {
        auto path = app().media().registry()->lookup(result["token"]);
        EXPECT_TRUE(path.has_value());
        return path ? tv::test::slurp(*path) : "";
    }
    std::string video = std::string(300000, 'v') + "end of video";
};

TEST_F(Fetch, BySignedUrlByIdAfterARefusalAndFromTheCache) {
    start_instance();
    start();
    configure(instance_url());
    const json pick = upload("clip.mp4", video);
    const std::string id = pick["mediaId"], key = pick["key"];

    // The signed URL, as the receiving page has it.
    const json first = fetch({pick["url"], id, key, "clip.mp4"});
    ASSERT_TRUE(is_token(first["token"].get<std::string>())) << first;
    EXPECT_EQ(first["plaintextSize"], video.size());
    EXPECT_EQ(plaintext_of(first), video);
    auto path = app().media().registry()->lookup(first["token"]);
    EXPECT_TRUE(is_named(path->filename().string(), "media-", ".mp4")) << *path;

    // The same id again: the cache answers, even with a key that is not
    // even base64 and with the instance gone.
    instance_->kill9();
    const json cached = fetch({"", id, "not base64!", "other.name"});
    EXPECT_EQ(cached["token"], first["token"]);
    EXPECT_EQ(cached["plaintextSize"], video.size());

    // Once the decrypted file is deleted, the next call downloads again.
    const std::string old_url = instance_url();
    restart_instance();
    configure(instance_url());
    fs::remove(*path);
    std::string tampered = pick["url"];
    tampered.replace(0, old_url.size(), instance_url());
    tampered.back() = tampered.back() == '0' ? '1' : '0';  // the signature no longer matches: 403
    const json again = fetch({tampered, id, key, "renamed.jpeg"});
    EXPECT_NE(again["token"], first["token"]);
    EXPECT_EQ(plaintext_of(again), video);
    EXPECT_TRUE(app().media().registry()->lookup(again["token"])->string().ends_with(".jpeg"));
    // The old token still resolves (to a file that is gone).
    EXPECT_TRUE(app().media().registry()->lookup(first["token"]).has_value());

    // No URL at all goes straight to the instance by id; no name, no extension.
    fs::remove(*app().media().registry()->lookup(again["token"]));
    const json by_id = fetch({"", id, key, ""});
    EXPECT_EQ(plaintext_of(by_id), video);
    EXPECT_TRUE(is_named(app().media().registry()->lookup(by_id["token"])->filename().string(), "media-", ""));
    EXPECT_EQ(media_files("dl-"), std::vector<std::string>{});
}

TEST_F(Fetch, KeysAreCheckedBeforeTheDownloadAndByTheAgentAfterIt) {
    start_instance();
    start();
    configure(instance_url());
    const json pick = upload("a.bin", video);
    const std::string id = pick["mediaId"];
    const std::string invalid = error_of("FetchAndDecryptMedia", {pick["url"], id, "@@@@", "a.bin"});
    EXPECT_TRUE(invalid.starts_with("media: invalid key: ")) << invalid;
    const std::string short_key = error_of("FetchAndDecryptMedia", {pick["url"], id, "AAAA", "a.bin"});
    EXPECT_EQ(short_key, "media: decrypt: sealwright: media crypto: media key must be 32 bytes");
    // A 32-byte key that is not the file's: authentication fails and the
    // unauthenticated output is not kept.
    const std::string wrong = error_of("FetchAndDecryptMedia",
                                       {pick["url"], id, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "a.bin"});
    EXPECT_EQ(wrong, "media: decrypt: sealwright: media crypto: media authentication failed");
    EXPECT_EQ(media_files("dl-"), std::vector<std::string>{});
    EXPECT_EQ(media_files("media-"), std::vector<std::string>{});
    EXPECT_EQ(error_of("FetchAndDecryptMedia", {"", "", pick["key"], "a.bin"}), "media: mediaId required");
}

TEST_F(Fetch, RefusalsAndSilenceReachThePageWrapped) {
    tv::test::FaultServer server;
    server.on("/signed/x", tv::test::FaultAnswer::status_with(403, "expired"));
    server.on("/stall", tv::test::FaultAnswer::silence(100));
    server.on("/api/media/stall", tv::test::FaultAnswer::silence(100));
    start();
    configure(server.url("/"));
    ASSERT_TRUE(secrets::set("auth_token", "tok-9").has_value());
    const std::string key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

    // 403 on the signed URL, then 404 from the instance by id: only the
    // second failure is reported.
    EXPECT_EQ(error_of("FetchAndDecryptMedia", {server.url("/signed/x?sig=1"), "0abc", key, "p.jpg"}),
              "media: download: GET " + server.url("/api/media/0abc") + ": status 404");
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].header("Authorization").has_value());  // the signed URL goes without the token
    EXPECT_EQ(seen[1].header("Authorization").value_or("-"), "Bearer tok-9");

    // Headers, then silence, on both tries.
    app().media().set_download_idle(300ms);
    EXPECT_EQ(error_of("FetchAndDecryptMedia", {server.url("/stall"), "stall", key, "p.jpg"}),
              "media: download: no data for 300ms");
    // An id that is not plain hex stays one path segment of the media route.
    EXPECT_EQ(error_of("FetchAndDecryptMedia", {"", "../accounts?x=1", key, "p.jpg"}),
              "media: download: GET " + server.url("/api/media/..%2Faccounts%3Fx%3D1") + ": status 404");
    EXPECT_EQ(media_files(), std::vector<std::string>{});

    start("", "sealwright sidecar not found: y");
    EXPECT_EQ(error_of("FetchAndDecryptMedia", {"", "abc", key, "p.jpg"}),
              "media: sidecar unavailable: sealwright sidecar not found: y");
}

TEST_F(Fetch, WithoutInstanceOrFolder) {
    start();
    EXPECT_EQ(error_of("FetchAndDecryptMedia", {"", "abc", "AAAA", "p.jpg"}), "media: instance not configured");
    tv::test::spit(root_.path() / "cachefile", "x");
    tv::test::ScopedEnv bad_cache("XDG_CACHE_HOME", (root_.path() / "cachefile").string());
    start();
    EXPECT_EQ(error_of("FetchAndDecryptMedia", {"", "abc", "AAAA", "p.jpg"}),
              "media: temp directory unavailable (see startup log)");
}

}  // namespace
}  // namespace tv::host::media::apptest
