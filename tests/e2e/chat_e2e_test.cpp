// Two (and three) people on one machine, each with a real desktop client in
// a profile of their own (own folders, session bus, keyring and notification
// server), against one real local instance, with the real agent doing the
// MLS work: they register, chat end-to-end encrypted, send a photo, add and
// remove a third person, compare safety numbers, restart, and live through
// the instance going away and their own program dying mid-way. The test
// works the page as a person would (fields, buttons, file dialogs, a click on
// the notification popup) and checks what the windows show.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <sstream>

#include "people.hpp"

namespace tv::e2e {
namespace {

std::vector<std::string> popups() {
    std::istringstream lines(run_command({"xdotool", "search", "--onlyvisible", "--name", "^Notification$"}));
    std::vector<std::string> ids;
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A real photo-sized PNG (640x480, a colour gradient), written without any
// image library: the pixels go into stored (uncompressed) deflate blocks.
constexpr int kPhotoWidth = 640, kPhotoHeight = 480;

void write_png(const fs::path& path) {
    auto crc32 = [](const std::string& data) {
        std::uint32_t c = 0xffffffffu;
        for (unsigned char b : data) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        return c ^ 0xffffffffu;
    };
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
    };
    std::string raw;  // one filter byte (none) and RGB pixels per row
    for (int y = 0; y < kPhotoHeight; ++y) {
        raw.push_back(0);
        for (int x = 0; x < kPhotoWidth; ++x) {
            raw.push_back(static_cast<char>(x * 255 / kPhotoWidth));
            raw.push_back(static_cast<char>(y * 255 / kPhotoHeight));
            raw.push_back(static_cast<char>((x + y) % 256));
        }
    }
    std::string z = "\x78\x01";  // zlib header: deflate, no preset dictionary
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(65535, raw.size() - at));
        z.push_back(at + n == raw.size() ? 1 : 0);  // a stored block, the last one marked
        z += {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(~n), static_cast<char>(~n >> 8)};
        z.append(raw, at, n);
    }
    std::uint32_t a = 1, b = 0;  // Adler-32 of the raw data
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    z += be32(b << 16 | a);
    const std::string header = be32(kPhotoWidth) + be32(kPhotoHeight) + std::string("\x08\x02\x00\x00\x00", 5);
    std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", header)
                                          << chunk("IDAT", z) << chunk("IEND", "");
}

class ChatE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
        // A client that died must fail the test, not end it.
        ::signal(SIGPIPE, SIG_IGN);
        // Short: the single-instance socket lives below it, and socket paths are short.
        static int runs = 0;
        root = fs::temp_directory_path() / ("tv-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
        fs::remove_all(root);
        fs::create_directories(root / "profiles");
        fs::create_directories(root / "files");
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        wm = start_window_manager();
        instance = std::make_unique<Instance>(TV_INSTANCE, root / "instance");
        ASSERT_TRUE(instance->start()) << "the instance did not start";
    }
    void TearDown() override {
        clients.clear();
        instance.reset();
        wm.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A started client whose page shows the sign-in screen, pointed at the instance.
    Client& open(const std::string& name, const std::vector<std::pair<std::string, std::string>>& env = {}) {
        clients.push_back(std::make_unique<Client>(name, root / "profiles"));
        Client& c = *clients.back();
        EXPECT_TRUE(c.start(env)) << name << ": the window did not come up";
        EXPECT_EQ(point_at(c, instance->url()), "");
        return c;
    }

    void register_user(Client& c) { EXPECT_EQ(e2e::register_user(c), ""); }

    // Alice starts a chat with the named people; the chat's id.
    std::string start_chat(Client& c, const std::vector<std::string>& with) {
        const std::string cid = e2e::start_chat(c, with);
        EXPECT_FALSE(cid.empty()) << "the new chat did not open";
        return cid;
    }

    void open_chat(Client& c, const std::string& cid) { EXPECT_EQ(e2e::open_chat(c, cid), ""); }

    // Waits until the chat shows `text`; how many times it shows it.
    int wait_for_text(Client& c, const std::string& text, std::chrono::seconds limit = 90s) {
        const auto q = nlohmann::json(text).dump();
        c.js_until(page("return texts().includes(" + q + ") ? 'yes' : 'no'"), "yes", limit);
        return std::stoi(c.js(page("return String(texts().filter((t) => t === " + q + ").length)")));
    }

    std::string shown(Client& c) { return c.js(page("return JSON.stringify(texts())")); }

    // Moves the page to `path` as its own links do.
    void go(Client& c, const std::string& path) {
        c.js(page("history.pushState(null, '', '" + path + "'); dispatchEvent(new PopStateEvent('popstate')); return 'ok'"));
        EXPECT_EQ(c.js_until(page("return location.pathname"), path), path);
    }

    // Signs in from the welcome screen; where the page went, or the error it
    // showed.
    std::string sign_in(Client& c, const std::string& password) {
        c.js(page("$('#auth-tab-signin').click(); await tick(); setValue('#auth-username', '" + c.name() +
                  "'); setValue('#auth-password', " + nlohmann::json(password).dump() +
                  "); await tick(); $('#auth-submit').closest('form').requestSubmit(); return 'ok'"));
        return c.js_until_nonempty(page("const e = $('#auth-error')?.textContent ?? ''; if (e) return 'error: ' + e;"
                                        "return location.pathname === '/home' ? '/home' : ''"),
                                   120s);
    }


    // A picture of the window once painting has settled: two pictures taken
    // a moment apart are the same.
    void shot(Client& c, const std::string& name) {
        const fs::path path = fs::path(TV_SHOTS) / (name + ".png");
        const fs::path again = fs::path(TV_SHOTS) / (name + ".again.png");
        // In front: the parts of a window that others cover are not kept.
        run_command({"xdotool", "windowactivate", "--sync", c.command("xid")});
        std::this_thread::sleep_for(500ms);
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(c.command("shot " + path.string()), "ok");
            std::this_thread::sleep_for(400ms);
            ASSERT_EQ(c.command("shot " + again.string()), "ok");
            if (read_file(path) == read_file(again)) break;
        }
        fs::remove(again);
    }

    fs::path root;
    std::unique_ptr<Child> wm;
    std::unique_ptr<Instance> instance;
    std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(ChatE2E, TwoPeopleChatAddAndRemoveAThirdAndKeepTheirHistory) {
    Client& alice = open("alice");
    Client& bob = open("bob");
    register_user(alice);
    register_user(bob);

    const std::string cid = start_chat(alice, {"bob"});
    open_chat(bob, cid);

    send(alice, "Hello Bob, this is end-to-end encrypted.");
    EXPECT_EQ(wait_for_text(bob, "Hello Bob, this is end-to-end encrypted."), 1);
    send(bob, "Hi Alice! Loud and clear.");
    EXPECT_EQ(wait_for_text(alice, "Hi Alice! Loud and clear."), 1);
    send(alice, "Second message, in order.");
    EXPECT_EQ(wait_for_text(bob, "Second message, in order."), 1);
    EXPECT_EQ(shown(bob), R"(["Hello Bob, this is end-to-end encrypted.","Hi Alice! Loud and clear.","Second message, in order."])");
    EXPECT_EQ(shown(alice), shown(bob));

    // Bob looks elsewhere, with another window in front: the next message
    // comes as a desktop notification, and its click lands in the chat.
    bob.js(page("$('a[href=\"/about\"]').click(); return 'ok'"));
    run_command({"xdotool", "windowactivate", "--sync", alice.command("xid")});
    EXPECT_EQ(bob.js_until(page("return document.hasFocus() ? 'focused' : 'not'"), "not"), "not");
    // Popups of earlier messages (each window was in the background at times) stay up.
    const auto earlier = popups();
    send(alice, "Are you there?");
    std::vector<std::string> fresh;
    for (int i = 0; i < 600 && fresh.empty(); ++i) {
        for (const auto& p : popups())
            if (std::find(earlier.begin(), earlier.end(), p) == earlier.end()) fresh.push_back(p);
        if (fresh.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(fresh.size(), 1u) << "no notification popup for bob";
    run_command({"xdotool", "mousemove", "--window", fresh[0], "60", "40", "click", "1"});
    EXPECT_EQ(bob.js_until(page("return location.pathname"), "/chat/local/" + cid), "/chat/local/" + cid);
    EXPECT_EQ(wait_for_text(bob, "Are you there?"), 1);

    // Carol joins, reads what is said from then on, and is removed.
    Client& carol = open("carol");
    register_user(carol);
    alice.js(page("$('#chat-people').click(); return 'ok'"));
    alice.js_until(page("return $('#find-user') ? 'yes' : 'no'"), "yes");
    alice.js(page("setValue('#find-user', 'carol'); await tick(); $('#find-user').closest('form').requestSubmit(); return 'ok'"));
    alice.js_until(page("return $$('.chip').length === 1 ? 'yes' : 'no'"), "yes");
    alice.js(page("$('#add-people').click(); return 'ok'"));
    EXPECT_EQ(alice.js_until(page("return $('#members [data-user=\"carol\"]') ? 'yes' : 'no'"), "yes"), "yes");
    open_chat(carol, cid);
    alice.js(page("$('#back-to-chat').click(); return 'ok'"));
    send(alice, "Welcome, Carol.");
    EXPECT_EQ(wait_for_text(carol, "Welcome, Carol."), 1);
    EXPECT_EQ(wait_for_text(bob, "Welcome, Carol."), 1);
    EXPECT_EQ(shown(carol), R"(["Welcome, Carol."])") << "carol reads nothing from before she joined";

    alice.js(page("$('#chat-people').click(); return 'ok'"));
    alice.js_until(page("return $('button[data-remove=\"carol\"]') ? 'yes' : 'no'"), "yes");
    alice.js(page("$('button[data-remove=\"carol\"]').click(); await tick(); $('#confirm-yes').click(); return 'ok'"));
    EXPECT_EQ(alice.js_until(page("return $('#members [data-user=\"carol\"]') ? 'still' : 'gone'"), "gone"), "gone");
    EXPECT_EQ(carol.js_until(page("return $$('#messages .event').some((e) => e.textContent === 'You are no longer in this chat') ? 'yes' : 'no'"), "yes"), "yes");
    alice.js(page("$('#back-to-chat').click(); return 'ok'"));
    send(alice, "Carol has left us.");
    EXPECT_EQ(wait_for_text(bob, "Carol has left us."), 1);
    EXPECT_EQ(shown(carol), R"(["Welcome, Carol."])") << "removed carol must not read new messages";

    // The safety number is the same on both sides.
    alice.js(page("$('#chat-people').click(); return 'ok'"));
    alice.js_until(page("const a = $('a[data-safety=\"bob\"]'); if (!a) return 'no'; a.click(); return 'yes'"), "yes");
    bob.js(page("$('#chat-people').click(); return 'ok'"));
    bob.js_until(page("const a = $('a[data-safety=\"alice\"]'); if (!a) return 'no'; a.click(); return 'yes'"), "yes");
    const std::string a_digits = alice.js_until_nonempty(page("return $('#safety-number')?.dataset.digits ?? ''"));
    const std::string b_digits = bob.js_until_nonempty(page("return $('#safety-number')?.dataset.digits ?? ''"));
    EXPECT_EQ(a_digits.size(), 60u);
    EXPECT_EQ(a_digits, b_digits);

    // Back in the chat: the pictures a person would see.
    alice.js(page("history.back(); await tick(); history.back(); return 'ok'"));
    bob.js(page("history.back(); await tick(); history.back(); return 'ok'"));
    alice.js_until(page("return $('.chat-room') ? 'yes' : 'no'"), "yes");
    bob.js_until(page("return $('.chat-room') ? 'yes' : 'no'"), "yes");
    shot(alice, "e2e-chat-alice");
    shot(bob, "e2e-chat-bob");

    // Bob's client restarts and still has the whole conversation; what came
    // while it was away opens under the "New messages" line, with the way to
    // the newest message, and the chat opens at the newest once read.
    const std::string before = shown(bob);
    ASSERT_EQ(bob.quit(), 0);
    constexpr int kAway = 20;
    for (int i = 1; i <= kAway; ++i) send(alice, "While you were away, " + std::to_string(i) + ".");
    EXPECT_EQ(wait_for_text(alice, "While you were away, " + std::to_string(kAway) + "."), 1);
    ASSERT_TRUE(bob.start());
    EXPECT_EQ(bob.js_until(page("return location.pathname"), "/home"), "/home") << "bob stays signed in";
    EXPECT_EQ(bob.js_until(page("return $('.chat-item[data-cid=\"" + cid + "\"] .unread')?.textContent ?? ''"), std::to_string(kAway)),
              std::to_string(kAway));
    open_chat(bob, cid);
    const std::string kept = before.substr(0, before.size() - 1);
    EXPECT_EQ(bob.js_until(page("return JSON.stringify(texts()).startsWith(" + nlohmann::json(kept).dump() + ") ? 'kept' : 'lost'"), "kept"), "kept");
    const char* const line_place =
        "const l = $('#messages-unread'); if (!l) return 'no line';"
        "const top = l.getBoundingClientRect().top - $('#messages').getBoundingClientRect().top;"
        "return top >= 0 && top < 40 && $('#jump-newest') ? 'at the line' : 'line at ' + top";
    EXPECT_EQ(bob.js_until(page(line_place), "at the line"), "at the line");
    EXPECT_EQ(bob.js(page("return $('#messages-unread').nextElementSibling.textContent")).find("While you were away, 1."), 0u);
    shot(bob, "e2e-unread-bob");
    const char* const at_newest =
        "const m = $('#messages'); return m.scrollHeight - m.scrollTop - m.clientHeight < 40 && !$('#jump-newest') ? 'newest' : 'not'";
    bob.js(page("$('#jump-newest').click(); return 'ok'"));
    EXPECT_EQ(bob.js_until(page(at_newest), "newest"), "newest");
    bob.js(page("$('#chat-people').click(); return 'ok'"));
    bob.js_until(page("return $('#back-to-chat') ? 'yes' : 'no'"), "yes");
    bob.js(page("$('#back-to-chat').click(); return 'ok'"));
    bob.js_until(page("return $('.chat-room') ? 'yes' : 'no'"), "yes");
    EXPECT_EQ(bob.js_until(page(at_newest), "newest"), "newest") << "back to the chat, it opens at the newest";
    send(alice, "After your restart.");
    EXPECT_EQ(wait_for_text(bob, "After your restart."), 1);
}

TEST_F(ChatE2E, APhotoIsDecryptedOnTheOtherSideAndSaved) {
    Client& alice = open("alice");
    if (alice.js(page("return typeof window.go?.main?.App?.PickAndEncryptMedia")) != "function")
        GTEST_SKIP() << "this host has no media methods yet";
    Client& bob = open("bob");
    register_user(alice);
    register_user(bob);
    const std::string cid = start_chat(alice, {"bob"});
    open_chat(bob, cid);

    const fs::path photo = root / "files" / "kitten.png";
    write_png(photo);
    EXPECT_EQ(alice.command("pick " + photo.string()), "ok");
    alice.js(page("$('#attach').click(); return 'ok'"));
    EXPECT_EQ(alice.js_until(page("return $('.staged-item') ? 'yes' : ($('.composer .status.error')?.textContent ?? 'no')"), "yes"), "yes");
    send(alice, "A kitten for you.");
    // Alice sees her own picture at once; Bob's is fetched and decrypted.
    EXPECT_EQ(alice.js_until(page("return $('img[data-media-img]')?.naturalWidth > 0 ? 'yes' : 'no'"), "yes"), "yes");
    EXPECT_EQ(wait_for_text(bob, "A kitten for you."), 1);
    EXPECT_EQ(bob.js_until(page("const i = $('img[data-media-img]'); return i && i.complete && i.naturalWidth === " + std::to_string(kPhotoWidth) + " ? 'yes' : 'no'"), "yes"), "yes");

    const fs::path saved = root / "files" / "saved-kitten.png";
    EXPECT_EQ(bob.command("save " + saved.string()), "ok");
    bob.js(page("$('button[data-save]').click(); return 'ok'"));
    EXPECT_EQ(bob.js_until(page("return $$('.attachment-actions [role=status]').map((e) => e.textContent).join() || 'none'"), "Saved"), "Saved");
    EXPECT_EQ(read_file(saved), read_file(photo));
    char mark[64] = {};
    const ssize_t n = ::getxattr(saved.c_str(), "user.Zone.Identifier", mark, sizeof mark);
    EXPECT_EQ(std::string(mark, n > 0 ? static_cast<std::size_t>(n) : 0), "[ZoneTransfer]\r\nZoneId=3\r\n");
    shot(bob, "e2e-photo-bob");
}

// Everyday message features between two clients: a reply with its quote, an
// edit, a deletion for everyone, a reaction, read receipts both ways, a
// search that opens the message, a photo full size and a file dropped on
// the chat.
TEST_F(ChatE2E, RepliesEditsDeletionsReactionsReceiptsSearchPhotosAndDroppedFiles) {
    Client& alice = open("alice");
    if (alice.js(page("return typeof window.go?.main?.App?.EncryptMediaData")) != "function")
        GTEST_SKIP() << "this host cannot take files from the page yet";
    Client& bob = open("bob");
    register_user(alice);
    register_user(bob);
    const std::string cid = start_chat(alice, {"bob"});
    open_chat(bob, cid);
    // Every snippet below finds a message by the start of its text.
    const std::string find = "const msgOf = (t) => $$('#messages .msg').find((m) => (m.querySelector('.bubble')?.textContent ?? '').startsWith(t));";
    auto js = [&](Client& c, const std::string& body) { return c.js(page(find + body)); };
    auto until = [&](Client& c, const std::string& body, const std::string& want) {
        return c.js_until(page(find + body), want, 90s);
    };
    auto action = [&](Client& c, const std::string& text, const std::string& label) {
        return js(c, "const m = msgOf(" + nlohmann::json(text).dump() + "); const b = m && [...m.querySelectorAll('.msg-action')].find((e) => e.textContent === '" +
                         label + "'); if (!b) return 'no'; b.click(); return 'ok'");
    };
    auto focus = [&](Client& c) { run_command({"xdotool", "windowactivate", "--sync", c.command("xid")}); };

    send(alice, "Dinner tonight?");
    EXPECT_EQ(wait_for_text(bob, "Dinner tonight?"), 1);

    // Reply: the quote names Alice and leads back to her message.
    EXPECT_EQ(action(bob, "Dinner tonight?", "Reply"), "ok");
    EXPECT_EQ(until(bob, "return $('#composer-intent') ? 'yes' : 'no'", "yes"), "yes");
    send(bob, "Sure, at six.");
    EXPECT_EQ(wait_for_text(alice, "Sure, at six."), 1);
    EXPECT_EQ(js(alice, "return msgOf('Sure, at six.').querySelector('.msg-quote').textContent"), "aliceDinner tonight?");
    js(alice, "msgOf('Sure, at six.').querySelector('.msg-quote').click(); return 'ok'");
    EXPECT_EQ(until(alice, "return msgOf('Dinner tonight?').classList.contains('flash') ? 'yes' : 'no'", "yes"), "yes");

    // Edit and delete for everyone.
    send(alice, "See you at 7 at Lucias");
    EXPECT_EQ(wait_for_text(bob, "See you at 7 at Lucias"), 1);
    EXPECT_EQ(action(alice, "See you at 7 at Lucias", "Edit"), "ok");
    EXPECT_EQ(alice.js_until(page("return $('#composer-intent') ? $('#composer-text').value : 'no'"), "See you at 7 at Lucias"),
              "See you at 7 at Lucias");
    alice.js(page("setValue('#composer-text', 'See you at 6 at Lucia\\'s'); await tick(); $('#send').click(); return 'ok'"));
    EXPECT_EQ(wait_for_text(bob, "See you at 6 at Lucia's"), 1);
    EXPECT_EQ(js(bob, "return msgOf(\"See you at 6\").querySelector('.msg-edited')?.textContent ?? 'none'"), "edited");
    send(alice, "the door code is 4711");
    EXPECT_EQ(wait_for_text(bob, "the door code is 4711"), 1);
    alice.js(page("window.confirm = () => true; return 'ok'"));
    EXPECT_EQ(action(alice, "the door code is 4711", "Delete"), "ok");
    EXPECT_EQ(wait_for_text(bob, "Message deleted"), 1);
    EXPECT_EQ(wait_for_text(bob, "the door code is 4711", 1s), 0);

    // A reaction, counted with who reacted.
    EXPECT_EQ(action(bob, "Dinner tonight?", "React"), "ok");
    js(bob, "[...msgOf('Dinner tonight?').querySelectorAll('.reaction-picker .reaction')].find((b) => b.textContent === '👍').click(); return 'ok'");
    EXPECT_EQ(until(alice, "return msgOf('Dinner tonight?').querySelector('.msg-reactions .reaction')?.getAttribute('aria-label') ?? 'no'", "👍 1: bob"),
              "👍 1: bob");

    // Read receipts both ways: each side reads with its window in front.
    focus(bob);
    EXPECT_EQ(until(alice, "return msgOf(\"See you at 6\").querySelector('.msg-state')?.textContent ?? 'no'", "✓✓ Read"), "✓✓ Read");
    focus(alice);
    EXPECT_EQ(until(bob, "return msgOf('Sure, at six.').querySelector('.msg-state')?.textContent ?? 'no'", "✓✓ Read"), "✓✓ Read");

    // Search finds the message and opens it in its chat.
    alice.js(page("$('#search-all').click(); return 'ok'"));
    EXPECT_EQ(alice.js_until(page("return $('#search-text') ? 'yes' : 'no'"), "yes"), "yes");
    alice.js(page("setValue('#search-text', 'dinner'); return 'ok'"));
    EXPECT_EQ(alice.js_until(page("return $$('.search-hit mark').map((e) => e.textContent).join() || 'no'"), "Dinner"), "Dinner");
    EXPECT_EQ(alice.js(page("return String($('#search-results').textContent.includes('4711'))")), "false");
    alice.js(page("$('.search-hit').click(); return 'ok'"));
    EXPECT_EQ(until(alice, "return location.pathname === '/chat/local/" + cid + "' && msgOf('Dinner tonight?')?.classList.contains('flash') ? 'yes' : 'no'", "yes"),
              "yes");

    // A photo sent, opened full size on the other side.
    const fs::path photo = root / "files" / "kitten.png";
    write_png(photo);
    EXPECT_EQ(alice.command("pick " + photo.string()), "ok");
    alice.js(page("$('#attach').click(); return 'ok'"));
    EXPECT_EQ(alice.js_until(page("return $('.staged-item') ? 'yes' : ($('.composer .status.error')?.textContent ?? 'no')"), "yes"), "yes");
    send(alice, "A kitten for you.");
    EXPECT_EQ(wait_for_text(bob, "A kitten for you."), 1);
    EXPECT_EQ(bob.js_until(page("const i = $('img[data-media-img]'); if (!i || !i.complete || !i.naturalWidth) return 'no'; i.click(); return 'yes'"), "yes"), "yes");
    EXPECT_EQ(bob.js_until(page("const v = $('#photo-viewer img.viewer-img'); return v && v.complete && v.naturalWidth === " + std::to_string(kPhotoWidth) + " ? 'yes' : 'no'"), "yes"), "yes");
    bob.js(page("$('#photo-viewer').dispatchEvent(new KeyboardEvent('keydown', { key: '+', bubbles: true })); return 'ok'"));
    EXPECT_EQ(bob.js_until(page("return $('#photo-viewer .viewer-zoom')?.textContent ?? 'no'"), "150%"), "150%");
    shot(bob, "e2e-features-viewer-bob");
    bob.js(page("$('#photo-viewer').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return 'ok'"));
    EXPECT_EQ(bob.js_until(page("return $('#photo-viewer') ? 'open' : 'closed'"), "closed"), "closed");

    // A file dropped on the chat is encrypted, uploaded and sent.
    bob.js(page("const dt = new DataTransfer(); dt.items.add(new File(['minutes of the meeting'], 'minutes.txt', { type: 'text/plain' }));"
                "const room = $('.chat-room'); room.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));"
                "room.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true })); return 'ok'"));
    EXPECT_EQ(bob.js_until(page("return $$('.staged-item span').map((e) => e.textContent).join() || ($('.composer .status.error')?.textContent ?? 'no')"), "minutes.txt"),
              "minutes.txt");
    send(bob, "The minutes.");
    EXPECT_EQ(wait_for_text(alice, "The minutes."), 1);
    EXPECT_EQ(alice.js_until(page("return $$('.file-name').map((e) => e.textContent).join() || 'no'"), "minutes.txt"), "minutes.txt");
    shot(alice, "e2e-features-alice");
}

TEST_F(ChatE2E, TheInstanceGoesAwayMidConversationAndNothingIsLostOrShownTwice) {
    Client& alice = open("alice");
    Client& bob = open("bob");
    register_user(alice);
    register_user(bob);
    const std::string cid = start_chat(alice, {"bob"});
    open_chat(bob, cid);
    send(alice, "Before the outage.");
    EXPECT_EQ(wait_for_text(bob, "Before the outage."), 1);

    instance->kill();
    EXPECT_EQ(alice.js_until(page("return $('#chat-connection.offline') ? 'offline' : 'no'"), "offline"), "offline");
    send(alice, "Written while it was down (1).");
    send(alice, "Written while it was down (2).");
    send(bob, "Bob, also while it was down.");
    EXPECT_EQ(alice.js_until(page("return String($$('.msg.pending').length)"), "2"), "2");
    EXPECT_EQ(bob.js_until(page("return String($$('.msg.pending').length)"), "1"), "1");

    ASSERT_TRUE(instance->start()) << "the instance did not come back";
    for (auto* c : {&alice, &bob}) {
        EXPECT_EQ(c->js_until(page("return String($$('.msg.pending').length)"), "0", 120s), "0") << c->name() << " kept messages pending";
        for (const char* t : {"Before the outage.", "Written while it was down (1).", "Written while it was down (2).", "Bob, also while it was down."})
            EXPECT_EQ(wait_for_text(*c, t, 120s), 1) << c->name() << ": " << t;
    }
    // Alice's two stay in the order she wrote them, on both sides.
    for (auto* c : {&alice, &bob}) {
        const std::string all = shown(*c);
        EXPECT_LT(all.find("(1)"), all.find("(2)")) << c->name();
    }
    send(bob, "All good again.");
    EXPECT_EQ(wait_for_text(alice, "All good again."), 1);
}

TEST_F(ChatE2E, AClientStoppedRightAfterSavingAReceivedMessageShowsItOnceAfterARestart) {
    Client& alice = open("alice");
    // Bob's program ends, as in a crash, right after its MLS state has been
    // saved with the first message it reads, before the page hears of it.
    Client& bob = open("bob", {{"TESSIVANE_MLS_CRASH", "process_incoming:after_save"}});
    register_user(alice);
    register_user(bob);
    const std::string cid = start_chat(alice, {"bob"});
    open_chat(bob, cid);
    send(alice, "Read once, whatever happens.");
    ASSERT_EQ(bob.wait_exit(120s), 1) << "bob's program did not stop at the crash point";

    ASSERT_TRUE(bob.start());
    open_chat(bob, cid);
    EXPECT_EQ(wait_for_text(bob, "Read once, whatever happens."), 1);
    send(alice, "And the next one.");
    EXPECT_EQ(wait_for_text(bob, "And the next one."), 1);
    EXPECT_EQ(shown(bob), R"(["Read once, whatever happens.","And the next one."])");
}

TEST_F(ChatE2E, AClientKilledWhileSendingShowsTheMessageOnceOnBothSidesAfterARestart) {
    Client& alice = open("alice");
    Client& bob = open("bob");
    register_user(alice);
    register_user(bob);
    const std::string cid = start_chat(alice, {"bob"});
    open_chat(bob, cid);

    // The instance takes Alice's message; her page never hears so, as her
    // client is killed first.
    alice.js(page("const real = window.fetch; window.fetch = async (url, init) => { const r = await real(url, init);"
                  "if (init?.method === 'POST' && /\\/messages$/.test(String(url))) { window.tvPosted = true; return new Promise(() => {}); }"
                  "return r; }; return 'ok'"));
    send(alice, "Sent as the client died.");
    ASSERT_EQ(alice.js_until(page("return window.tvPosted ? 'yes' : 'no'"), "yes"), "yes");
    alice.kill();
    EXPECT_EQ(wait_for_text(bob, "Sent as the client died."), 1);

    // Back again, Alice's client sends what it did not know was sent.
    ASSERT_TRUE(alice.start());
    open_chat(alice, cid);
    EXPECT_EQ(alice.js_until(page("return String($$('.msg.pending').length)"), "0", 120s), "0");
    send(alice, "After the restart.");
    EXPECT_EQ(wait_for_text(bob, "After the restart."), 1);
    EXPECT_EQ(wait_for_text(alice, "After the restart."), 1);
    EXPECT_EQ(shown(bob), R"(["Sent as the client died.","After the restart."])");
    EXPECT_EQ(shown(alice), shown(bob));
}

TEST_F(ChatE2E, AnAccountChangesItsPasswordLeavesThisDeviceAndIsDeleted) {
    Client& alice = open("alice");
    register_user(alice);
    go(alice, "/account");
    EXPECT_EQ(alice.js_until(page("return $('#account-name')?.textContent ?? ''"), "alice"), "alice");

    // A new password: the old one no longer signs in, the new one does.
    alice.js(page("setValue('input[autocomplete=\"current-password\"]', 'password-alice');"
                  "setValue('input[autocomplete=\"new-password\"]', 'a-better-password');"
                  "await tick(); $('input[autocomplete=\"new-password\"]').closest('form').requestSubmit(); return 'ok'"));
    EXPECT_EQ(alice.js_until(page("return $('.status.ok')?.textContent ?? $('.status.error')?.textContent ?? ''"),
                             "Password changed."),
              "Password changed.");
    alice.js(page("$('#sign-out').click(); await tick(); $('#confirm-yes').click(); return 'ok'"));
    EXPECT_EQ(alice.js_until(page("return location.pathname"), "/welcome"), "/welcome");
    EXPECT_TRUE(sign_in(alice, "password-alice").starts_with("error: ")) << "the old password still signs in";
    EXPECT_EQ(sign_in(alice, "a-better-password"), "/home");

    // Removing the account from this device takes its data here with it;
    // signing in again sets the device up anew.
    const std::string keys = "return String((await window.go.main.App.KVKeys()).length)";
    const int kept_before = std::stoi(alice.js(page(keys)));
    go(alice, "/account");
    alice.js(page("$('#remove-account').click(); await tick(); $('#remove-account-confirm').click(); return 'ok'"));
    EXPECT_EQ(alice.js_until(page("return location.pathname"), "/welcome"), "/welcome");
    EXPECT_LT(std::stoi(alice.js(page(keys))), kept_before) << "the account's data stayed on the device";
    EXPECT_EQ(sign_in(alice, "a-better-password"), "/home");
    EXPECT_EQ(alice.js_until(page("return $('#new-chat') && !$('#chat-connection') ? 'ready' : 'no'"), "ready", 120s), "ready");

    // Deleting the account: afterwards nobody signs in with it.
    go(alice, "/account");
    alice.js(page("$$('button').find((b) => b.textContent.trim() === 'Delete account\u2026').click(); await tick();"
                  "const f = $$('form').find((f) => f.textContent.includes('Delete my account'));"
                  "const i = f.querySelector('input[type=password]'); i.value = 'a-better-password';"
                  "i.dispatchEvent(new Event('input', { bubbles: true })); await tick(); f.requestSubmit(); return 'ok'"));
    EXPECT_EQ(alice.js_until(page("return location.pathname"), "/welcome"), "/welcome");
    EXPECT_TRUE(sign_in(alice, "a-better-password").starts_with("error: ")) << "a deleted account still signs in";
}

TEST_F(ChatE2E, VaultFilesGoUpComeBackWholeAndAreDeleted) {
    Client& alice = open("alice");
    register_user(alice);
    go(alice, "/files");

    // Some hundreds of KiB of bytes of every value, through the real file
    // dialogs both ways.
    const fs::path original = root / "files" / "report.bin";
    {
        std::string bytes(300 * 1024 + 17, '\0');
        std::uint32_t x = 2463534242u;
        for (auto& b : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<char>(x);
        }
        std::ofstream(original, std::ios::binary) << bytes;
    }
    const std::string row = "$$('#vault-files tr').find((r) => r.textContent.includes('report.bin'))";
    EXPECT_EQ(alice.command("pick " + original.string()), "ok");
    alice.js(page("$('#vault-upload').click(); return 'ok'"));
    EXPECT_EQ(alice.js_until(page("return " + row + " ? 'yes' : ($('.status.error')?.textContent ?? 'no')"), "yes", 120s), "yes");

    const fs::path saved = root / "files" / "report-again.bin";
    EXPECT_EQ(alice.command("save " + saved.string()), "ok");
    alice.js(page("$('button[aria-label=\"Download report.bin\"]').click(); return 'ok'"));
    for (int i = 0; i < 600 && read_file(saved) != read_file(original); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(saved), read_file(original))
        << "the downloaded file is not the uploaded one; the page says: " << alice.js(page("return $('[role=alert]')?.textContent ?? ''"));
    // The user's own files come back as they went up: no download mark.
    char mark[64] = {};
    EXPECT_LT(::getxattr(saved.c_str(), "user.Zone.Identifier", mark, sizeof mark), 0);

    alice.js(page("$('button[aria-label=\"Delete report.bin\"]').click(); await tick(); $('#confirm-yes').click(); return 'ok'"));
    EXPECT_EQ(alice.js_until(page("return " + row + " ? 'still there' : 'gone'"), "gone"), "gone");
    // And after a new look at the instance, too.
    go(alice, "/home");
    go(alice, "/files");
    EXPECT_EQ(alice.js_until(page("const listed = $('#vault-files') || $$('p.muted').some((p) => p.textContent === 'No files yet.');"
                                  "return listed ? (" + row + " ? 'still there' : 'gone') : 'loading'"),
                             "gone"),
              "gone");
}

}  // namespace
}  // namespace tv::e2e
