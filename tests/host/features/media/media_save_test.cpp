// SaveMedia and SaveDownloads through the bound-call table: tokens that no
// longer name a file, cleaned suggestions, the mark on saved media, the
// instance check before any download, one file through the save dialog,
// batches through the folder dialog, and a batch that fails on its third of
// five files.
#include <sys/xattr.h>

#include "media_app_fixture.hpp"

namespace tv::host::media::apptest {
namespace {

using tv::test::FaultAnswer;
using tv::test::names_in;
using tv::test::slurp;
using tv::test::spit;

json entry(const std::string& url, const std::string& name) { return {{"url", url}, {"name", name}}; }
// The arguments of one SaveDownloads call: the list of entries.
json batch(std::vector<json> entries) {
    // The list starts as an explicit array so that it stays one with no entries: batch({}) gives
    // [[]], one argument that is an empty list, which is not the same as a call without arguments.
    json list = json::array();
    for (auto& e : entries) list.push_back(std::move(e));
    return json::array({list});
}

std::string zone_of(const fs::path& p) {
    char buf[64];
    const ssize_t n = ::getxattr(p.c_str(), "user.Zone.Identifier", buf, sizeof buf);
    return n < 0 ? "<none>" : std::string(buf, static_cast<std::size_t>(n));
}

class Save : public MediaApp {
protected:
    void SetUp() override {
        // The base class goes first because out() lies under its root_ folder.
        MediaApp::SetUp();
        fs::create_directories(out());
    }
    fs::path out() const { return root_.path() / "Downloads"; }
    // A decrypted file in the media folder, registered as the page would hold it.
    std::string media_token(const std::string& content) {
        // The registry belongs to the running app, so start() must come before this. The file name
        // is fixed: a second call writes the same path again and registers it anew.
        auto registry = app().media().registry();
        const fs::path p = registry->dir() / "media-0123.jpg";
        spit(p, content);
        return *registry->register_path(p);
    }
};

TEST_F(Save, MediaIsCopiedWithTheMarkUnderTheChosenName) {
    start();
    const std::string token = media_token("decrypted photo");
    spit(out() / "photo.jpg", "an older file");
    shell_.answer_next((out() / "photo.jpg").string());
    // Everything up to the last backslash is dropped, and so is U+202E, which reverses the text
    // after it: "evil", the mark and "gpj.exe" would show as "evilexe.jpg". The suggestion becomes
    // "evilgpj.exe", and the file still goes to the path chosen in the dialog.
    auto r = call("SaveMedia", {token, "..\\..\\evil\u202egpj.exe"});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, json({{"canceled", false}, {"path", (out() / "photo.jpg").string()}}));
    EXPECT_EQ(slurp(out() / "photo.jpg"), "decrypted photo");
    EXPECT_EQ(zone_of(out() / "photo.jpg"), "[ZoneTransfer]\r\nZoneId=3\r\n");
    // The older file was replaced, and no partial or temporary file remains beside it.
    EXPECT_EQ(names_in(out()), std::vector<std::string>{"photo.jpg"});

    const auto d = shell_.dialogs().at(0);
    EXPECT_EQ(d.kind, "save");
    EXPECT_EQ(d.title, "Save");
    EXPECT_EQ(d.default_filename, "evilgpj.exe");
    EXPECT_EQ(d.default_directory, "");
    EXPECT_TRUE(d.can_create_directories);

    // Cancelled; a name of control characters falls back to "document".
    shell_.answer_next("");
    EXPECT_EQ(*call("SaveMedia", {token, "\x01\x02"}), json({{"canceled", true}, {"path", ""}}));
    EXPECT_EQ(shell_.dialogs().at(1).default_filename, "document");
    shell_.fail_next_dialog("no portal");
    EXPECT_EQ(error_of("SaveMedia", {token, "a"}), "media: save dialog: no portal");
}

TEST_F(Save, OnlyLiveTokensOfRegularFilesCanBeSaved) {
    start();
    const std::string token = media_token("x");
    auto registry = app().media().registry();
    const std::string folder_token = *registry->register_path(registry->dir());
    fs::remove(*registry->lookup(token));
    // In turn: no token, a registered file since deleted, a registered folder, and a well-formed
    // token that was never given out. All get the same message, so the page can't tell which it
    // was.
    for (const std::string& t : {std::string(), token, folder_token, std::string(32, 'a')}) {
        EXPECT_EQ(error_of("SaveMedia", {t, "a.jpg"}), "media: unknown token") << t;
    }
    const std::string live = media_token("y");
    // Purging ends tokens that were good a moment before, so this one must fail like the others.
    app().media().purge();
    EXPECT_EQ(error_of("SaveMedia", {live, "a.jpg"}), "media: unknown token");
    EXPECT_TRUE(shell_.dialogs().empty());  // no dialog for a dead token
}

TEST_F(Save, OneInstanceFileThroughTheSaveDialog) {
    start_instance();
    start();
    configure(instance_url());
    // A file in the user's vault on the real instance.
    httplib::MultipartFormDataItems items = {{"file", "quarterly figures", "report.pdf", "application/pdf"}};
    httplib::Headers auth = {{"Authorization", "Bearer " + api_->token}};
    auto up = api_->http().Post("/api/files/", auth, items);
    ASSERT_TRUE(up && up->status == 201) << (up ? up->body : "no answer");
    const std::string url = json::parse(up->body).at("url");

    spit(out() / "mine.pdf", "old");
    shell_.answer_next((out() / "mine.pdf").string());
    auto r = call("SaveDownloads", batch({entry(url, "report.pdf")}));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // The paths come as a list even for a single file, while SaveMedia gives one "path".
    EXPECT_EQ(*r, json({{"canceled", false}, {"paths", {(out() / "mine.pdf").string()}}}));
    EXPECT_EQ(slurp(out() / "mine.pdf"), "quarterly figures");
    EXPECT_EQ(zone_of(out() / "mine.pdf"), "<none>");  // downloads carry no mark
    EXPECT_EQ(shell_.dialogs().at(0).default_filename, "report.pdf");
    EXPECT_EQ(names_in(out()), std::vector<std::string>{"mine.pdf"});

    shell_.answer_next("");
    // The name is a lone delete character, so cleaning leaves nothing and "download" is suggested,
    // where SaveMedia suggests "document". After a cancel "paths" is null, not an empty list.
    EXPECT_EQ(*call("SaveDownloads", batch({entry(url, "\x7f")})),
              json({{"canceled", true}, {"paths", nullptr}}));
    EXPECT_EQ(shell_.dialogs().at(1).default_filename, "download");
}

TEST_F(Save, BatchesGetFreeNamesAndStopAtTheFirstFailure) {
    tv::test::FaultServer server;
    server.on("/f/1", FaultAnswer::file("one"));
    server.on("/f/2", FaultAnswer::file("two"));
    server.on("/f/cut", FaultAnswer::cut_short(std::string(100000, 'c')));
    start();
    configure(server.url("/"));
    ASSERT_TRUE(secrets::set("auth_token", "tok-b").has_value());
    spit(out() / "a.txt", "already there");

    shell_.answer_next(out().string());
    // "a.txt" is taken in the folder, so the first entry becomes "a (2).txt" and the second,
    // finding that taken too, "a (3).txt". "../b" loses its path and stays inside the chosen
    // folder as "b".
    auto r = call("SaveDownloads", batch({entry(server.url("/f/1"), "a.txt"), entry(server.url("/f/2"), "a.txt"),
                                        entry(server.url("/f/1"), "../b")}));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, json({{"canceled", false},
                        {"paths", {(out() / "a (2).txt").string(), (out() / "a (3).txt").string(),
                                   (out() / "b").string()}}}));
    // The content shows that names are given in the order of the entries: the second entry, "two",
    // got the second free name.
    EXPECT_EQ(slurp(out() / "a (3).txt"), "two");
    EXPECT_EQ(shell_.dialogs().at(0).kind, "folder");
    EXPECT_EQ(shell_.dialogs().at(0).title, "Save 3 files to");
    for (const auto& seen : server.seen()) EXPECT_EQ(seen.header("Authorization").value_or("-"), "Bearer tok-b");

    // A fresh folder, so that the listing after the failure shows the files of this batch alone.
    tv::test::TempDir second;
    shell_.answer_next(second.path().string());
    const std::string failure =
        error_of("SaveDownloads", batch({entry(server.url("/f/1"), "one.txt"), entry(server.url("/f/2"), "two.txt"),
                                       entry(server.url("/f/cut"), "three.txt"), entry(server.url("/f/1"), "four.txt"),
                                       entry(server.url("/f/2"), "five.txt")}));
    EXPECT_TRUE(failure.starts_with("three.txt: download: GET " + server.url("/f/cut") + ": ")) << failure;
    // Files finished before the failure are kept, the cut-off third leaves no partial file, and
    // the fourth and fifth are not saved although the server could deliver them.
    EXPECT_EQ(names_in(second.path()), (std::vector<std::string>{"one.txt", "two.txt"}));

    shell_.answer_next("");
    EXPECT_EQ(*call("SaveDownloads", batch({entry(server.url("/f/1"), "x"), entry(server.url("/f/2"), "y")})),
              json({{"canceled", true}, {"paths", nullptr}}));
    shell_.fail_next_dialog("gone");
    // Entries without a name are accepted as far as the dialog. Two entries open the folder dialog
    // and a single one the save dialog, which is why the two messages differ.
    EXPECT_EQ(error_of("SaveDownloads", batch({json::object({{"url", server.url("/f/1")}}),
                                                json::object({{"url", server.url("/f/2")}})})),
              "download: folder dialog: gone");
    shell_.fail_next_dialog("gone");
    EXPECT_EQ(error_of("SaveDownloads", batch({json::object({{"url", server.url("/f/1")}})})),
              "download: save dialog: gone");
}

TEST_F(Save, EveryAddressIsCheckedBeforeAnythingIsFetched) {
    tv::test::FaultServer server, elsewhere;
    server.on("/f/1", FaultAnswer::file("one"));
    start();
    // No instance is configured yet either, so this message shows that an empty list is noticed
    // first. A null in place of the list counts as empty.
    EXPECT_EQ(error_of("SaveDownloads", batch({})), "download: nothing to save");
    EXPECT_EQ(error_of("SaveDownloads", json::array({nullptr})), "download: nothing to save");
    EXPECT_EQ(error_of("SaveDownloads", batch({entry(server.url("/f/1"), "a")})),
              "media: instance not configured");
    configure(server.url("/"));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string other = "127.0.0.1:" + std::to_string(elsewhere.port());
    const struct {
        json entries;
        std::string error;
    } cases[] = {
        {batch({entry(server.url("/f/1"), "a"), entry(elsewhere.url("/x"), "b")}),
         "download: " + other + " is not on this instance (" + host + ")"},
        {batch({entry("https://" + host + "/f/1", "a")}),
         "download: " + host + " is not on this instance (" + host + ")"},
        {batch({entry("/f/1", "a")}), "download: invalid URL \"/f/1\""},
        {batch({json::object({{"name", "a"}})}), "download: invalid URL \"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of("SaveDownloads", c.entries), c.error);
    EXPECT_TRUE(server.seen().empty());
    EXPECT_TRUE(elsewhere.seen().empty());
    // The addresses are checked before the user is asked for a place to save.
    EXPECT_TRUE(shell_.dialogs().empty());
    // A value of the wrong type is refused while the arguments are read, before the address check.
    // The message counts arguments from 1 and items from 0.
    EXPECT_EQ(error_of("SaveDownloads", batch({json::object({{"url", 5}})})),
              "SaveDownloads: argument 1: item 0: url: expected text, got number");
}

}  // namespace
}  // namespace tv::host::media::apptest
