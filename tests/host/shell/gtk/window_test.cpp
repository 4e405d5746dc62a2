// The real window under a display (xvfb-run): the compiled-in page loads
// through the app scheme, calls the application through the bridge, gets
// events, and cannot be used from a frame of another origin or navigated
// away from the app.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "host/features/storage/page_storage.hpp"
#include "host/features/media/media_service.hpp"
#include "host/app/bound_surface.hpp"
#include "host/app/build_info.hpp"
#include "window_fixture.hpp"

namespace tv::host::shell {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::Window;

// Web pages of another origin on 127.0.0.1, and what was asked of them.
class WebPages {
public:
    WebPages() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        serving_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~WebPages() {
        server_.stop();
        serving_.join();
    }
    // Serves `html` at `path` (any query); gives its address.
    std::string add(const std::string& path, const std::string& html) {
        server_.Get(path, [this, html](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard l(mu_);
                asked_.push_back(req.target);
            }
            res.set_content(html, "text/html");
        });
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    bool asked(const std::string& target) {
        std::lock_guard l(mu_);
        return std::find(asked_.begin(), asked_.end(), target) != asked_.end();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread serving_;
    std::mutex mu_;
    std::vector<std::string> asked_;
};

TEST_F(Window, PageLoadsAndBoundCallsResolveOrRejectWithTheHostText) {
    EXPECT_EQ(js("return await window.go.main.App.Ping('page')"), "pong: page");
    EXPECT_EQ(js("return await window.go.main.App.Version()"), build_info().version);
    EXPECT_EQ(js("try { await window.go.main.App.Ping(''); return 'resolved'; } catch (e) { return typeof e + ':' + e; }"),
              "string:ping: empty message");
    EXPECT_EQ(js("try { await window.go.main.App.Ping(); return 'resolved'; } catch (e) { return 'rejected'; }"),
              "rejected");
    EXPECT_EQ(js("return Object.keys(window.go.main.App).length"), std::to_string(bound_methods().size()));
    EXPECT_EQ(js("return location.protocol + '//' + location.host"), "tessivane-app://app");

    const GtkWidget* w = GTK_WIDGET(shell->window());
    EXPECT_EQ(gtk_widget_get_allocated_width(const_cast<GtkWidget*>(w)), 1280);
    EXPECT_EQ(gtk_widget_get_allocated_height(const_cast<GtkWidget*>(w)), 800);

    // The window as a person would see it: saved for a look by eye, and not
    // blank once the page has been painted (its text is drawn over the
    // background, so the picture holds more than one colour). Painting may
    // trail the page's script on a busy display, so the picture is taken
    // again until it shows the page or the wait runs out.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(shell->window()));
    auto colours_on_screen = [&] {
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
        if (shot == nullptr) return std::size_t{0};
        gdk_pixbuf_save(shot, TV_SCREENSHOT, "png", nullptr, nullptr);
        const int channels = gdk_pixbuf_get_n_channels(shot);
        const int stride = gdk_pixbuf_get_rowstride(shot);
        const guchar* pixels = gdk_pixbuf_read_pixels(shot);
        std::set<std::uint32_t> colours;
        for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 2) {
            for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 2) {
                const guchar* p = pixels + y * stride + x * channels;
                colours.insert(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
            }
        }
        g_object_unref(shot);
        return colours.size();
    };
    EXPECT_TRUE(pump_until([&] { return colours_on_screen() > 2; })) << "the window shows a single colour";
}

// The page's key-value store through the bridge: what the page writes is in
// the app's store on disk, what is there the page reads back, text of any
// kind survives the trip, and a missing key is null.
TEST_F(Window, PageStoresAndReadsValuesThroughTheBridge) {
    ASSERT_TRUE(pump_until([&] { return app.storage().app_store() != nullptr; }));
    // As a JS string literal: a new line, quotes, and characters of two,
    // three and four UTF-8 bytes (the last a surrogate pair in the page).
    const std::string literal = R"("line one\nline \"two\" \u00e9\u4e2d\ud83d\ude00 {}[]")";
    const std::string expected = "line one\nline \"two\" \u00e9\u4e2d\U0001F600 {}[]";
    EXPECT_EQ(js("const A = window.go.main.App;"
                 "const r = [await A.KVAvailable()];"
                 "r.push(await A.KVSet('draft/chat:42', " + literal + "));"
                 "r.push(await A.KVGet('draft/chat:42') === " + literal + ");"
                 "r.push(await A.KVGet('never-set'));"
                 "return JSON.stringify(r)"),
              "[true,null,true,null]");
    // Null itself, not undefined: the page compares with null.
    EXPECT_EQ(js("const A = window.go.main.App;"
                 "return [await A.KVGet('never-set') === null, await A.KVRemove('never-set') === null].join()"),
              "true,true");
    auto stored = app.storage().app_store()->get("draft/chat:42");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, expected);

    ASSERT_TRUE(app.storage().app_store()->set("from-host", "set by the host"));
    EXPECT_EQ(js("const A = window.go.main.App;"
                 "const r = [await A.KVGet('from-host')];"
                 "r.push((await A.KVKeys()).sort().join(','));"
                 "await A.KVRemove('from-host');"
                 "r.push(await A.KVGet('from-host'));"
                 "return JSON.stringify(r)"),
              R"(["set by the host","draft/chat:42,from-host",null])");
    auto removed = app.storage().app_store()->get("from-host");
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
}

TEST_F(Window, AppSchemeServesFallbackMissesAndMediaRanges) {
    ASSERT_TRUE(pump_until([&] { return app.media().registry() != nullptr; }));
    auto file = app.media().registry()->dir() / "clip.bin";
    std::string content;
    for (int i = 0; i < 500; ++i) content += static_cast<char>('a' + i % 26);
    std::ofstream(file, std::ios::binary) << content;
    auto token = app.media().registry()->register_path(file);
    ASSERT_TRUE(token);

    EXPECT_EQ(js("const r = await fetch('/chat/42'); const t = await r.text();"
                 "return r.status + ' ' + r.headers.get('content-type') + ' ' + t.includes('<div id=\"app\">') + t.includes('Tessivane')"),
              "200 text/html; charset=utf-8 falsetrue");
    EXPECT_EQ(js("const r = await fetch('/u/some.user'); return r.status + ' ' + await r.text()"), "404 404 page not found");
    EXPECT_EQ(js("const r = await fetch('/desktop-media/" + *token +
                 "', { headers: { Range: 'bytes=0-99' } }); const t = await r.text();"
                 "return r.status + ' ' + r.headers.get('content-range') + ' ' + t"),
              "206 bytes 0-99/500 " + content.substr(0, 100));
    EXPECT_EQ(js("const r = await fetch('/desktop-media/" + *token +
                 "'); const t = await r.text(); return r.status + ' ' + (t === '" + content + "')"),
              "200 true");
    EXPECT_EQ(js("const r = await fetch('/desktop-media/nope'); return String(r.status)"), "404");
}

TEST_F(Window, FrameOfAnotherOriginCannotCallTheApp) {
    // A frame of another origin tries the binding and the raw message
    // channel, then reports to the app page.
    const std::string frame = R"(<script>
      (async () => {
        const r = { binding: typeof window.go, runtime: typeof window.runtime };
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessivane;
        if (h) {
          try { r.reply = await h.postMessage(JSON.stringify({ key: 'guess', kind: 'call', name: 'Ping', args: ['x'] })); }
          catch (e) { r.reply = 'threw'; }
        } else { r.reply = 'no channel'; }
        parent.postMessage(JSON.stringify(r), '*');
      })();
    </script>)";
    WebPages pages;
    const std::string url = pages.add("/frame", frame);
    auto report = js("return await new Promise((resolve) => {"
                     "  window.addEventListener('message', (e) => resolve(e.data));"
                     "  const f = document.createElement('iframe');"
                     "  f.src = '" + url + "';"
                     "  document.body.appendChild(f);"
                     "})");
    auto j = nlohmann::json::parse(report, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << report;
    EXPECT_EQ(j["binding"], "undefined");
    EXPECT_EQ(j["runtime"], "undefined");
    EXPECT_TRUE(j["reply"] == "no channel" || j["reply"] == R"({"error":"bridge: call refused"})") << report;

    // The channel is in no page world at all, not even the app's own: only
    // the bridge's own world in the top document holds it.
    EXPECT_EQ(js("return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessivane)"),
              "undefined");
}

TEST_F(Window, ThePageRunsOnlyItsOwnScripts) {
    // Text that ends up as markup (a message, a page read for the reader)
    // cannot run script in the app's document.
    EXPECT_EQ(js("const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
                 "document.body.appendChild(s);"
                 "const d = document.createElement('div');"
                 "d.innerHTML = '<img src=\"data:,x\" onerror=\"window.__handler = 1\">';"
                 "document.body.appendChild(d);"
                 "const f = document.createElement('iframe'); f.srcdoc = '<script>parent.__srcdoc = 1<\\/script>';"
                 "document.body.appendChild(f);"
                 "await new Promise((r) => setTimeout(r, 300));"
                 "return [typeof window.__inline, typeof window.__handler, typeof window.__srcdoc].join()"),
              "undefined,undefined,undefined");
}

TEST_F(Window, FrameOfTheAppsOwnOriginCannotReachTheChannel) {
    // A frame with the app's origin (an about:blank frame inherits it) has no
    // binding and no channel; a call it raises on its own document is heard
    // by nobody, while the top document's calls still work.
    EXPECT_EQ(js("const f = document.createElement('iframe'); document.body.appendChild(f);"
                 "await new Promise((r) => setTimeout(r, 50));"
                 "const w = f.contentWindow;"
                 "const r = { origin: w.location.origin === location.origin || w.origin === location.origin,"
                 "  binding: typeof w.go, channel: typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.tessivane) };"
                 "let replied = false;"
                 "w.document.addEventListener('tessivane-reply', () => { replied = true; });"
                 "w.document.dispatchEvent(new w.CustomEvent('tessivane-call', { detail: JSON.stringify({ id: 1, kind: 'call', name: 'Ping', args: ['x'] }) }));"
                 "await new Promise((r) => setTimeout(r, 200));"
                 "r.replied = replied;"
                 "r.top = await window.go.main.App.Ping('top');"
                 "return JSON.stringify(r)"),
              R"({"origin":true,"binding":"undefined","channel":"undefined","replied":false,"top":"pong: top"})");
}

TEST_F(Window, LeavingTheAppOpensTheSystemBrowserInsteadAndFramesOpenNothing) {
    WebPages pages;
    const std::string away = pages.add("/away", "<p>away</p>");

    // The top document: a web link replacing it goes to the browser, and so
    // does the page's open-external, for web and mail links only.
    js("location.href = '" + away + "'; return ''");
    EXPECT_TRUE(pump_until([&] { return !opened_urls().empty(); }));
    js("window.runtime.BrowserOpenURL('ssh://host/x'); window.runtime.BrowserOpenURL('https://example.org/x'); return ''");
    EXPECT_TRUE(pump_until([&] { return opened_urls().size() >= 2; }));

    // A frame of another origin tries every way out without a click: a
    // pop-up, foreign schemes by navigation and by a scripted click, and the
    // top window. Another one loads a web page of its own, which stays in it.
    const std::string hostile = pages.add("/hostile", R"(<script>
      window.open(')" + away + R"(?popup', '_blank');
      window.open('ssh://host/popup', '_blank');
      try { top.location = ')" + away + R"(?top'; } catch (e) {}
      try { location.href = 'mailto:someone@example.org'; } catch (e) {}
      parent.postMessage('tried', '*');
      // Last: the frame's document does not go on after this one.
      const a = document.createElement('a'); a.href = 'tessivane-other:x'; document.body.appendChild(a); a.click();
    </script>)");
    const std::string moving = pages.add("/moving", R"(<script>location.href = ')" + away + R"(?framed';</script>)");
    EXPECT_EQ(js("return await new Promise((resolve) => {"
                 "  window.addEventListener('message', (e) => resolve(String(e.data)));"
                 "  for (const src of ['" + hostile + "', '" + moving + "']) {"
                 "    const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f);"
                 "  }"
                 "})"),
              "tried");
    EXPECT_TRUE(pump_until([&] { return pages.asked("/away?framed"); })) << "the frame's own web page did not load";
    // Whatever the frame asked for before that has been decided by now.
    pump_until([] { return false; }, 1s);
    EXPECT_EQ(opened_urls(), (std::vector<std::string>{away, "https://example.org/x"}));
    EXPECT_FALSE(pages.asked("/away?top"));
    EXPECT_FALSE(pages.asked("/away?popup"));

    // Still the app, still working.
    EXPECT_EQ(js("return location.protocol + '//' + location.host"), "tessivane-app://app");
    EXPECT_EQ(js("return await window.go.main.App.Ping('again')"), "pong: again");
}

TEST_F(Window, DeepLinkEventsAndDialogsFromOtherThreads) {
    js("window.__links = []; window.runtime.EventsOn('deeplink', (l) => window.__links.push(l)); return ''");
    app.deep_links().set_ready();
    std::thread([this] { app.handle_second_instance({"--x", "tessivane://join/7", "tessivane://later"}, "/"); }).join();
    EXPECT_TRUE(pump_until([&] { return js("return window.__links.join(',')") == "tessivane://join/7"; }));

    // A dialog asked for from another thread runs on the main loop and
    // blocks only its caller; here the "user" picks the second button.
    guint answer = g_timeout_add(50, [](gpointer) -> gboolean {
        for (GList* l = gtk_window_list_toplevels(), *it = l; it; it = it->next) {
            if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
                gtk_dialog_response(GTK_DIALOG(it->data), 1);
                g_list_free(l);
                return G_SOURCE_REMOVE;
            }
            if (!it->next) g_list_free(l);
        }
        return G_SOURCE_CONTINUE;
    }, nullptr);
    std::atomic<bool> done{false};
    Result<std::string> chosen = std::string();
    std::thread asker([&] {
        chosen = shell->message_dialog({DialogKind::Question, "Confirm", "Go on?", {"Cancel", "Continue"}, "Continue", "Cancel"});
        done = true;
    });
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    asker.join();
    (void)answer;
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, "Continue");
}

}  // namespace
}  // namespace tv::host::shell

namespace tv::host::shell {
namespace {

// Notifications go to the session's notification server: with none running
// the shell says so; with Debian's notification-daemon on the test bus a
// notification is accepted. (A click on one is notification_click_test.cpp.)
TEST_F(Window, NotificationsNeedAServerAndReachIt) {
    ASSERT_TRUE(shell->init_notifications());
    EXPECT_EQ(shell->request_notification_authorization().value_or(false), true);
    auto without = shell->send_notification({"0a", "Tessivane", "", "no server yet", "", {{"route", "/chat/1"}}});
    ASSERT_FALSE(without);
    EXPECT_TRUE(without.error().text().starts_with("notify: ")) << without.error().text();

    const char* daemon = "/usr/lib/notification-daemon/notification-daemon";
    if (!std::filesystem::exists(daemon)) GTEST_SKIP() << "notification-daemon is not installed";
    GPid pid = 0;
    char* argv[] = {const_cast<char*>(daemon), nullptr};
    // Our own child, so that it can be waited for once stopped.
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr));
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    bool owned = pump_until([&] {
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        gboolean has = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &has);
            g_variant_unref(r);
        }
        return has == TRUE;
    });
    g_object_unref(bus);
    if (owned) {
        auto shown = shell->send_notification({"0b", "Tessivane", "", "a message arrived", "", {{"route", "/chat/1"}}});
        EXPECT_TRUE(shown) << shown.error().text();
    }
    // Gone, and its name with it, before the next test looks at the bus.
    ::kill(pid, SIGTERM);
    int daemon_status = 0;
    while (::waitpid(pid, &daemon_status, 0) < 0 && errno == EINTR) {
    }
    g_spawn_close_pid(pid);
    EXPECT_TRUE(owned);
}

// Emoji are drawn in colour whatever fonts the system has: the page carries
// its colour emoji font, served from its own origin, and its text uses it.
TEST_F(Window, EmojiAreDrawnInColourFromTheFontThePageCarries) {
    EXPECT_EQ(js(R"JS(
      const r = await fetch('/fonts/NotoColorEmoji.ttf');
      const bytes = (await r.arrayBuffer()).byteLength;
      return r.status + ' ' + r.headers.get('content-type') + ' ' + (bytes > 1000000 ? 'whole' : bytes);
    )JS"), "200 font/ttf whole");
    // The page's own text (its root's font stack) draws an apple in colour:
    // a monochrome glyph would be all one grey.
    EXPECT_EQ(js(R"JS(
      const family = getComputedStyle(document.documentElement).fontFamily;
      await document.fonts.load('48px ' + family, '\u{1F34E}');
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 64;
      const g = canvas.getContext('2d');
      g.font = '48px ' + family;
      g.textBaseline = 'top';
      g.fillStyle = '#000';
      g.fillText('\u{1F34E}', 4, 4);
      const px = g.getImageData(0, 0, 64, 64).data;
      let coloured = 0;
      for (let i = 0; i < px.length; i += 4)
        if (px[i + 3] > 128 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 60) coloured++;
      return coloured > 50 ? 'colour' : 'no colour (' + coloured + ')';
    )JS"), "colour");
}

}  // namespace
}  // namespace tv::host::shell
