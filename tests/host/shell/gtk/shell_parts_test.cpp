// What the window is set up with and sends out, without a window: the file
// chooser's filters, the body of a notification, the web view's proxies.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/shell/gtk/file_filter.hpp"
#include "host/shell/gtk/notifier.hpp"
#include "host/shell/gtk/web_proxy.hpp"

namespace tv::host::shell {
namespace {

// The chooser's filters are written as on Windows, where a camera's
// "IMG_0001.JPG" is a photo and "*.*" means every file.
TEST(FileFilters, MatchNamesWhateverTheirCase) {
    GtkFileFilter* photos = g_object_ref_sink(make_file_filter(
        {"Photos & Videos", "*.jpg;*.jpeg;*.png;*.gif;*.heic;*.webp;*.mp4;*.mov;*.m4v"}));
    GtkFileFilter* all = g_object_ref_sink(make_file_filter({"All Files", "*.*"}));
    const struct {
        const char* name;
        bool photo;
    } cases[] = {
        {"IMG_0001.JPG", true}, {"clip.MOV", true},     {"Scan.Jpeg", true},  {"photo.jpg", true},
        {"x.HeIc", true},       {"notes.txt", false},   {"jpg", false},       {"movie.mov.txt", false},
        {"README", false},      {"archive.JPG.zip", false},
    };
    for (const auto& c : cases) {
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = c.name;
        EXPECT_EQ(gtk_file_filter_filter(photos, &info) != FALSE, c.photo) << c.name;
        EXPECT_TRUE(gtk_file_filter_filter(all, &info)) << c.name;
    }
    EXPECT_STREQ(gtk_file_filter_get_name(photos), "Photos & Videos");
    g_object_unref(photos);
    g_object_unref(all);
}

// A chat message is shown as written: a server that reads markup in the
// body gets it escaped, so "<" and "&" survive and no link can be slipped in.
TEST(NotificationText, TheBodyIsEscapedForAServerThatReadsMarkup) {
    const struct {
        std::string subtitle, body;
        bool markup;
        std::string sent;
    } cases[] = {
        {"", "fish & chips <3", true, "fish &amp; chips &lt;3"},
        {"", R"(<a href="https://evil.example">open</a>)", true,
         "&lt;a href=&quot;https://evil.example&quot;&gt;open&lt;/a&gt;"},
        {"Alice & Bob", "<b>hi</b>", true, "Alice &amp; Bob\n&lt;b&gt;hi&lt;/b&gt;"},
        {"", "plain words", true, "plain words"},
        {"", "fish & chips <3", false, "fish & chips <3"},
        {"Alice", "hi", false, "Alice\nhi"},
    };
    for (const auto& c : cases) {
        Notification n{"0a", "a <title>", c.subtitle, c.body, "", {}};
        EXPECT_EQ(notification_body(n, c.markup), c.sent) << c.body;
    }
}

// The web view takes the environment's proxies, and never for this machine.
TEST(WebProxy, TheEnvironmentsProxiesWithThisMachineLeftOut) {
    using Env = std::map<std::string, std::string>;
    const std::vector<std::string> loopback = {"localhost", "127.0.0.0/8", "::1"};
    using Schemes = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* what;
        Env env;
        bool set;
        std::optional<std::string> default_uri;
        Schemes by_scheme;
        std::vector<std::string> extra_ignored;
    } cases[] = {
        {"nothing set: the system's settings stay", {}, false, std::nullopt, {}, {}},
        {"only exclusions", {{"no_proxy", "example.org"}}, false, std::nullopt, {}, {}},
        {"http", {{"http_proxy", "http://p:3128"}}, true, std::nullopt, {{"http", "http://p:3128"}}, {}},
        {"upper case", {{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "http://q:2"}}, true, std::nullopt,
         {{"http", "http://p:1"}, {"https", "http://q:2"}}, {}},
        {"upper-case HTTP_PROXY under a web server", {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}}, false,
         std::nullopt, {}, {}},
        {"all, with the user's exclusions", {{"all_proxy", "socks5://s:1080"}, {"no_proxy", "intranet, .corp"}}, true,
         "socks5://s:1080", {}, {"intranet", ".corp"}},
    };
    for (const auto& c : cases) {
        auto got = web_proxy_from_env([&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        ASSERT_EQ(got.has_value(), c.set) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->default_uri, c.default_uri) << c.what;
        EXPECT_EQ(got->by_scheme, c.by_scheme) << c.what;
        auto ignored = loopback;
        ignored.insert(ignored.end(), c.extra_ignored.begin(), c.extra_ignored.end());
        EXPECT_EQ(got->ignore_hosts, ignored) << c.what;
    }
}

}  // namespace
}  // namespace tv::host::shell
