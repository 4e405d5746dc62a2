// Two people chatting, each in a real desktop client of their own (own
// profile, session bus and keyring), through one real local instance, with
// the real agent doing the MLS work; the page is worked as a person does it.
// Run under xvfb-run -a -s "-screen 0 1920x1200x24" tests/rig/session:
//
//   e2e_bench [--messages 200] [--stored 1000] [--opens 5]
//
// Prints:
//   send to shown      from Alice pressing Send to the bubble in Bob's
//                      window (the next animation frame after its insertion),
//                      p50/p99/mean over --messages messages sent one at a
//                      time; both ends on the clock the two pages share
//   where it goes      the same time cut at Alice's post to the instance and
//                      the entry's arrival on Bob's socket, with the bound
//                      calls (agent runs, stored values) on each side
//   instance delivery  a plain client's post to arrival on the recipient's
//                      socket, same payload size, same instance; and the
//                      clients' share (send to shown minus delivery, p50s)
//   open a chat        Bob's chat holding --stored messages: from the click
//                      on it in the chat list to the frame showing its last
//                      message, median of --opens opens (switching to another
//                      chat between them), and the first open after Bob's
//                      client restarts
// Everything runs in a temporary folder removed at the end, on every path.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>

#include "breakdown.hpp"
#include "host/app/stats.hpp"
#include "instance_delivery.hpp"
#include "page_probe.hpp"
#include "people.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tv::e2e;
using tv::bench::percentile;
using namespace tv::bench::e2e;

int arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    }
    return fallback;
}

// Ends the run: unwinding stops every process it started.
struct Failed {
    std::string why;
};

[[noreturn]] void die(const std::string& why) { throw Failed{why}; }

void check(const std::string& failure) {
    if (!failure.empty()) die(failure);
}

// A message text of a common length, different for every n.
std::string text_of(const std::string& what, int n) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s %04d: shall we meet at the station at half past six tonight?", what.c_str(), n);
    return buf;
}

// Alice sends `text`; returns once both windows show it, with the times.
std::optional<Sent> send_and_wait(Client& alice, Client& bob, const std::string& text) {
    const std::string q = json(text).dump();
    Sent s;
    const std::string click =
        alice.js(page("setValue('#composer-text', " + q + "); await tick(); const t = __bench.now(); $('#send').click(); return String(t)"));
    const std::string seen = bob.js(page("const r = await __bench.wait(" + q + ", 60000); return r ? JSON.stringify(r) : 'timeout'"));
    const std::string own = alice.js(page("const r = await __bench.wait(" + q + ", 60000); return r ? JSON.stringify(r) : 'timeout'"));
    const json b = json::parse(seen, nullptr, false), a = json::parse(own, nullptr, false);
    if (!b.is_object() || !a.is_object() || click.empty() || !std::isdigit(static_cast<unsigned char>(click[0]))) {
        std::fprintf(stderr, "e2e_bench: %s: click %s, bob %s, alice %s\n", text.c_str(), click.c_str(), seen.c_str(), own.c_str());
        return std::nullopt;
    }
    s.click = std::stod(click);
    s.inserted = b.at("inserted");
    s.frame = b.at("frame");
    s.alice_sent = a.at("frame");
    return s;
}

Probe probe_of(Client& c) {
    const json j = json::parse(c.js("const B = window.__bench; return JSON.stringify({ calls: B.calls, posts: B.posts, ws: B.ws })"),
                               nullptr, false);
    if (!j.is_object()) die(c.name() + ": the page's probe did not answer");
    return {j.at("calls"), j.at("posts"), j.at("ws")};
}

// Bound calls from Bob's page with nothing else going on, for comparison
// with the same calls inside a message's path: mean ms of 50 in a row (the
// page's clock counts whole milliseconds).
void print_quiet_calls(Client& bob) {
    const std::string script =
        "const app = window.go.main.App; const rows = [];"
        "const row = async (what, f) => { await f(); const t0 = performance.now(); for (let i = 0; i < 50; i++) await f();"
        "  rows.push([what, (performance.now() - t0) / 50]); };"
        "await row('Ping', () => app.Ping('x'));"
        "await row('KVSet, 100 characters', () => app.KVSet('bench-quiet', 'x'.repeat(100)));"
        "await row('KVSet, 20000 characters', () => app.KVSet('bench-quiet', 'x'.repeat(20000)));"
        "await app.KVRemove('bench-quiet');"
        "return JSON.stringify(rows);";
    const json rows = json::parse(bob.js(page(script)), nullptr, false);
    if (!rows.is_array()) {
        std::printf("  (the quiet bound calls did not run)\n");
        return;
    }
    std::printf("  the same bridge with nothing else going on (Bob's page, mean of 50 in a row):\n");
    for (const auto& r : rows) std::printf("    %-28s %6.2f ms\n", r.at(0).get<std::string>().c_str(), r.at(1).get<double>());
}

// Bob clicks the chat in the chat list; ms until a frame shows its last
// message, and how many messages it shows then. With `away`, Bob first opens
// that other chat and lets it settle.
json open_chat_timed(Client& bob, const std::string& cid, const std::string& away, const std::string& last) {
    const std::string script =
        "const room = (c) => $('.chat-room[data-cid=\"' + c + '\"]');"
        "const frames = (check) => new Promise((res) => { const end = performance.now() + 60000;"
        "  const f = () => { const v = check(); if (v || performance.now() > end) res(v); else requestAnimationFrame(f); }; f(); });"
        "const away = " + json(away).dump() + ", cid = " + json(cid).dump() + ", last = " + json(last).dump() + ";"
        "if (away) { $('.chat-item[data-cid=\"' + away + '\"]').click(); await frames(() => room(away) && !room(cid)); await tick(500); }"
        "const t0 = performance.now(); $('.chat-item[data-cid=\"' + cid + '\"]').click();"
        "const n = await frames(() => { const r = room(cid); if (!r) return 0; const b = r.querySelectorAll('.msg .bubble');"
        "  return b.length && b[b.length - 1].textContent === last ? b.length : 0; });"
        "return JSON.stringify({ ms: performance.now() - t0, shown: n });";
    const json j = json::parse(bob.js(page(script)), nullptr, false);
    if (!j.is_object() || j.at("shown").get<int>() == 0) die("bob's chat did not show its last message");
    return j;
}

int run_bench(const fs::path& root, int messages, int stored, int opens) {
    fs::create_directories(root / "profiles");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    auto wm = start_window_manager();
    Instance instance(TV_INSTANCE, root / "instance");
    if (!instance.start()) die("the instance did not start");
    Client alice("alice", root / "profiles"), bob("bob", root / "profiles");
    for (Client* c : {&alice, &bob}) {
        if (!c->start()) die(c->name() + ": the window did not come up");
        if (const std::string r = c->js(page(tv::bench::page_probe_script())); r != "ok") die(c->name() + ": the probe did not go in: " + r);
        check(point_at(*c, instance.url()));
        check(register_user(*c));
    }
    const std::string cid = start_chat(alice, {"bob"});
    if (cid.empty()) die("alice's chat did not open");
    check(open_chat(bob, cid));
    // Bob looks at the chat in the window in front, as a person reading it.
    run_command({"xdotool", "windowactivate", "--sync", bob.command("xid")});

    constexpr int kWarmUp = 5;
    for (int n = 0; n < kWarmUp; ++n)
        if (!send_and_wait(alice, bob, text_of("Warm-up", n))) die("a warm-up message did not arrive");

    // Send to shown, one message at a time.
    for (Client* c : {&alice, &bob}) c->js("const B = window.__bench; B.calls = []; B.posts = []; B.ws = []; return 'ok'");
    std::vector<Sent> sent;
    std::vector<double> to_shown;
    for (int n = 0; n < messages; ++n) {
        auto s = send_and_wait(alice, bob, text_of("Message", n));
        if (!s) die("a measured message did not arrive");
        sent.push_back(*s);
        to_shown.push_back(s->frame - s->click);
    }
    const Probe alice_probe = probe_of(alice), bob_probe = probe_of(bob);
    std::vector<double> chars;
    for (const auto& p : alice_probe.posts)
        if (p.contains("chars") && p.at("chars").get<double>() > 0) chars.push_back(p.at("chars"));
    if (chars.empty()) die("alice's page posted no message the probe could see");
    const auto message_chars = static_cast<std::size_t>(percentile(chars, 0.5));

    // The instance alone, with messages of the same size.
    const int port = std::atoi(instance.url().substr(instance.url().rfind(':') + 1).c_str());
    const std::size_t ciphertext = tv::bench::ciphertext_for(message_chars);
    const std::vector<double> delivery = tv::bench::instance_delivery(port, messages, ciphertext);
    if (delivery.empty()) die("the plain client measured nothing");

    std::printf("two clients chatting: %d messages of %zu base64 characters on the wire, one at a time\n", messages, message_chars);
    print_row("send to shown (Alice -> Bob)", to_shown);
    print_row("instance delivery (plain client)", delivery);
    std::printf("  the clients' share (p50 send to shown - p50 delivery): %.1f ms of %.1f ms\n",
                percentile(to_shown, 0.5) - percentile(delivery, 0.5), percentile(to_shown, 0.5));
    print_where_it_goes(sent, alice_probe, bob_probe);
    print_quiet_calls(bob);
    std::fflush(stdout);

    // Fill Bob's chat up to `stored` messages, really sent, in batches that
    // Bob has shown before the next one goes.
    bob.js("window.__bench.observer.disconnect(); window.__bench.observer.observe(document.body, { childList: true, subtree: true }); return 'ok'");
    const int have = kWarmUp + messages;
    std::string last;
    for (int from = have; from < stored; from += 50) {
        const int to = std::min(stored, from + 50);
        last = text_of("Stored", to - 1);
        const std::string r = alice.js(page("for (let i = " + std::to_string(from) + "; i < " + std::to_string(to) +
                                            "; i++) { setValue('#composer-text', 'Stored ' + String(i).padStart(4, '0') +"
                                            " ': shall we meet at the station at half past six tonight?'); await tick(20); $('#send').click(); await tick(20); }"
                                            " return 'ok'"));
        if (r != "ok") die("alice could not send the stored messages: " + r);
        const std::string seen = bob.js(page("const r = await __bench.wait(" + json(last).dump() + ", 120000); return r ? 'yes' : 'no'"));
        if (seen != "yes") die("bob did not get " + last);
    }
    if (last.empty()) last = text_of("Message", messages - 1);
    bob.js("window.__bench.observer.disconnect(); return 'ok'");
    // A long chat draws only its newest messages; the rest are behind the
    // button that shows earlier ones, which says how many.
    const std::string count = bob.js(page("const b = $('#messages-earlier'); const more = b ? Number((b.textContent.match(/[(]([0-9]+)[)]/) || [0, 0])[1]) : 0;"
                                          " return String($$('#messages .msg').length + more)"));

    // A second chat to switch to between opens.
    alice.js(page("history.pushState(null, '', '/home'); dispatchEvent(new PopStateEvent('popstate')); return 'ok'"));
    const std::string other = start_chat(alice, {"bob"});
    if (other.empty()) die("alice's second chat did not open");
    check(open_chat(bob, other));
    std::vector<double> open_ms;
    for (int n = 0; n < opens; ++n) open_ms.push_back(open_chat_timed(bob, cid, other, last).at("ms"));

    // The first open after Bob's client restarts.
    if (bob.quit() != 0) die("bob's client did not close cleanly");
    if (!bob.start()) die("bob's client did not come back");
    if (bob.js_until(page("return $('.chat-item[data-cid=\"" + cid + "\"]') ? 'yes' : 'no'"), "yes", std::chrono::seconds(120)) != "yes")
        die("bob's chat list did not come back");
    const json first = open_chat_timed(bob, cid, "", last);

    std::printf("open a chat holding %s messages (click in the chat list to the frame showing the last one):\n", count.c_str());
    std::printf("  after switching from another chat: median %.1f ms of %d opens (min %.1f, max %.1f)\n", percentile(open_ms, 0.5), opens,
                *std::min_element(open_ms.begin(), open_ms.end()), *std::max_element(open_ms.begin(), open_ms.end()));
    std::printf("  first open after the client restarts: %.1f ms (%d messages drawn)\n", first.at("ms").get<double>(),
                first.at("shown").get<int>());

    alice.quit();
    bob.quit();
    return 0;
}

// Ends what the run left behind when it did not end by itself (this process
// is their subreaper, so the orphans are its children): each child's whole
// process group, until none is left.
void end_orphans() {
    for (int round = 0; round < 100; ++round) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        bool any = false;
        if (DIR* proc = ::opendir("/proc")) {
            while (dirent* e = ::readdir(proc)) {
                const int pid = std::atoi(e->d_name);
                if (pid <= 0) continue;
                std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
                std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                const auto close = stat.rfind(')');
                if (close == std::string::npos) continue;
                char state = 0;
                int ppid = 0, pgid = 0;
                if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgid) != 3 || ppid != ::getpid()) continue;
                any = true;
                if (pgid > 1 && pgid != ::getpgrp()) ::kill(-pgid, SIGKILL);
                ::kill(pid, SIGKILL);
            }
            ::closedir(proc);
        }
        if (!any) return;
        ::usleep(50 * 1000);
    }
}

pid_t worker = -1;

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("TESSIVANE_TEST_SESSION") == nullptr || std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr,
                     "e2e_bench: run it in a throw-away session on a display of its own:\n"
                     "  xvfb-run -a -s \"-screen 0 1920x1200x24\" tests/rig/session %s\n", argv[0]);
        return 2;
    }
    const int messages = std::max(1, arg(argc, argv, "--messages", 200));
    const int stored = arg(argc, argv, "--stored", 1000);
    const int opens = std::max(1, arg(argc, argv, "--opens", 5));
    ::signal(SIGPIPE, SIG_IGN);
    // Short: the clients' single-instance sockets live below it.
    const fs::path root = fs::temp_directory_path() / ("tv-e2eb-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // The run happens in a child process, so that the folder goes away and
    // everything started ends however the run ends (a failure, an
    // interrupt, a crash).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    worker = ::fork();
    if (worker < 0) return 1;
    if (worker == 0) {
        int code = 1;
        try {
            code = run_bench(root, messages, stored, opens);
        } catch (const Failed& f) {
            std::fprintf(stderr, "e2e_bench: %s\n", f.why.c_str());
        }
        std::fflush(stdout);
        std::_Exit(code);
    }
    // An interrupt or a termination ends the run; the clean-up below follows.
    struct sigaction stop{};
    stop.sa_handler = [](int) { ::kill(worker, SIGKILL); };
    ::sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    int status = 0;
    while (::waitpid(worker, &status, 0) < 0 && errno == EINTR) {
    }
    end_orphans();
    std::error_code ec;
    fs::remove_all(root, ec);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
