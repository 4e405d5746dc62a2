// The desktop shell's costs, measured in the real window (run it under
// xvfb-run -a tests/rig/session):
//   shell_bench startup [runs]   time from creating the window to the end of
//                                the page's first script (DOMContentLoaded,
//                                which module scripts run before), ours
//                                against a bare WebKitGTK window loading the
//                                same compiled-in page; medians and ratio
//   shell_bench ping [n]         round trip of the bound Ping from the page;
//                                p50 and p99, beside a script that calls
//                                nothing
//   shell_bench media [MB]       a media file (default 200 MB) fetched by the
//                                page through the app scheme in 1 MB ranges,
//                                against reading the same file directly in
//                                1 MB pieces and against a bare WebKitGTK
//                                scheme answering 1 MB from memory; MB/s
//                                and the ratios
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "host/features/media/media_service.hpp"
#include "host/app/app.hpp"
#include "host/app/desktop_port.hpp"
#include "host/shell/gtk/gtk_shell.hpp"
#include "host/base/http_serve/mime_type.hpp"
#include "host/shell/gtk/resource_tree.hpp"
#include "support/page_script.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tv::host;
using namespace tv::host::shell;

namespace {

// Start-up without looking for the agent: only the window is measured.
StartupSteps no_agent() {
    StartupSteps steps;
    steps.probe_sidecar = [] { return SidecarStatus{}; };
    return steps;
}

constexpr std::size_t kMiB = 1024 * 1024;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "shell_bench: %s\n", why.c_str());
    std::exit(1);
}

using tv::bench::pump_until;
using tv::bench::run_js;

// Reports the page's first script as done, through a handler of its own, in
// whichever window it is added to.
struct FirstScript {
    bool done = false;
    void watch(WebKitUserContentManager* content) {
        WebKitUserScript* s = webkit_user_script_new(
            "document.addEventListener('DOMContentLoaded', () => window.webkit.messageHandlers.bench.postMessage(1));",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, s);
        webkit_user_script_unref(s);
        webkit_user_content_manager_register_script_message_handler(content, "bench");
        g_signal_connect(content, "script-message-received::bench",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
                             static_cast<FirstScript*>(self)->done = true;
                         }),
                         this);
    }
};

// A plain window and web view whose context serves one scheme of its own
// through `handler` (secure and CORS-enabled, as the app scheme is).
struct BareWindow {
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;

    BareWindow(const fs::path& data, const char* scheme, WebKitURISchemeRequestCallback handler, gpointer user) {
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", (data / "cache").c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        webkit_web_context_register_uri_scheme(context, scheme, handler, user, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        content = webkit_user_content_manager_new();
    }
    void show(const std::string& uri) {
        view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        webkit_web_view_load_uri(view, uri.c_str());
    }
    ~BareWindow() {
        if (window) gtk_widget_destroy(window);
        g_object_unref(content);
        g_object_unref(context);
    }
};

void finish_from_memory(WebKitURISchemeRequest* request, const char* data, std::size_t size, const char* type) {
    GBytes* bytes = g_bytes_new_static(data, size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
    g_object_unref(stream);
}

// The start-up baseline: the compiled-in page served by a minimal scheme
// handler straight from the resource bundle.
double bare_window_once(const ResourceTree& tree, const fs::path& data) {
    const auto t0 = Clock::now();
    BareWindow bare(
        data, "bare-page",
        [](WebKitURISchemeRequest* request, gpointer t) {
            const auto* pages = static_cast<const ResourceTree*>(t);
            std::string path = webkit_uri_scheme_request_get_path(request);
            std::optional<std::string> body;
            if (path == "/" || path.empty()) {
                auto index = pages->index();
                if (index) body = *index;
                path = "/index.html";
            } else {
                body = pages->file(path);
            }
            // The stream holds on to the text until WebKit has read it.
            auto* kept = new std::string(body ? std::move(*body) : std::string());
            GBytes* bytes = g_bytes_new_with_free_func(kept->data(), kept->size(),
                                                       [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            g_bytes_unref(bytes);
            webkit_uri_scheme_request_finish(request, stream, -1, tv::host::http_serve::mime_by_extension(path).c_str());
            g_object_unref(stream);
        },
        const_cast<ResourceTree*>(&tree));
    FirstScript first;
    first.watch(bare.content);
    bare.show("bare-page://app/");
    pump_until([&] { return first.done; });
    return ms(Clock::now() - t0);
}

double our_window_once(const ResourceTree& tree, const fs::path& data) {
    App app;
    DesktopPort port(app, StartupSteps{});
    const auto t0 = Clock::now();
    GtkShell shell(port, tree, WindowOptions{data, "/", [](const std::string&) {}, {}});
    FirstScript first;
    first.watch(webkit_web_view_get_user_content_manager(shell.web_view()));
    pump_until([&] { return first.done; });
    return ms(Clock::now() - t0);
}

void settle() {
    // Let the web processes of the previous window go before the next.
    const auto end = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

int bench_startup(int runs, const fs::path& scratch) {
    ResourceTree tree;
    std::vector<double> ours, bare;
    for (int i = 0; i < runs; ++i) {
        // Alternate, so that a change in the machine's load hits both alike;
        // fresh data folders, so neither starts from the other's caches.
        bare.push_back(bare_window_once(tree, scratch / ("bare-" + std::to_string(i))));
        settle();
        ours.push_back(our_window_once(tree, scratch / ("ours-" + std::to_string(i))));
        settle();
    }
    const double b = median(bare), o = median(ours);
    std::printf("start-up to the page's first script, %d runs each: ours median %.0f ms, bare WebKitGTK median %.0f ms, "
                "ratio %.2f\n",
                runs, o, b, o / b);
    return 0;
}

// A window with App started behind it, for the bridge and the app scheme.
struct Running {
    App app;
    DesktopPort port{app, no_agent()};
    ResourceTree tree;
    std::unique_ptr<GtkShell> shell;
    explicit Running(const fs::path& data) {
        shell = std::make_unique<GtkShell>(port, tree, WindowOptions{data, "/", [](const std::string&) {}, {}});
        std::atomic<bool> started = false;
        std::thread t([&] {
            port.startup(*shell);
            started = true;
        });
        pump_until([&] { return started.load(); });
        t.join();
        // The page names its screen in the title once its script runs.
        pump_until([&] {
            const char* title = gtk_window_get_title(shell->window());
            return title && std::string(title).starts_with("Tessivane - ");
        });
    }
    ~Running() {
        app.shutdown();
        shell.reset();
    }
    std::string js(const std::string& body) { return run_js(shell->web_view(), body); }
};

std::vector<double> numbers(const std::string& json_text) {
    auto j = nlohmann::json::parse(json_text, nullptr, false);
    if (!j.is_array()) die("page said: " + json_text);
    return j.get<std::vector<double>>();
}

// The page's clock is coarse (WebKit rounds performance.now() to a
// millisecond), so each round trip is timed here: a script that awaits one
// Ping, against the same script awaiting nothing, the cost of asking the page
// to run a script at all.
int bench_ping(int n, const fs::path& scratch) {
    Running w(scratch / "ping");
    auto time_each = [&](const std::string& body, int calls) {
        std::vector<double> us;
        for (int i = 0; i < calls; ++i) {
            const auto t0 = Clock::now();
            const std::string out = w.js(body);
            us.push_back(ms(Clock::now() - t0) * 1000);
            if (out != "pong: x" && out != "none") die("page said: " + out);
        }
        return us;
    };
    const std::string ping = "return await window.go.main.App.Ping('x')";
    const std::string nothing = "await null; return 'none'";
    time_each(ping, 50);  // warm-up
    auto with = time_each(ping, n);
    auto without = time_each(nothing, n);
    std::printf("bound Ping round trip from the page, %d calls: p50 %.0f us, p99 %.0f us "
                "(script run alone: p50 %.0f us, p99 %.0f us; Ping's own share at p50 %.0f us)\n",
                n, percentile(with, 0.5), percentile(with, 0.99), percentile(without, 0.5), percentile(without, 0.99),
                percentile(with, 0.5) - percentile(without, 0.5));
    return 0;
}

double read_directly(const fs::path& file, std::size_t size) {
    std::vector<char> buf(kMiB);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("open " + file.string());
    const auto t0 = Clock::now();
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    const double took = ms(Clock::now() - t0);
    ::close(fd);
    if (total != size) die("short read");
    return static_cast<double>(size) / kMiB / (took / 1000);
}

int bench_media(std::size_t mb, const fs::path& scratch) {
    Running w(scratch / "media");
    auto registry = w.app.media().registry();
    if (!registry) die("no media registry");
    const fs::path file = registry->dir() / "bench.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(kMiB);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        for (std::size_t i = 0; i < mb; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const std::size_t size = mb * kMiB;
    auto token = registry->register_path(file);
    if (!token) die("register: " + token.error().text());

    const std::string fetch_all =
        "const url = '/desktop-media/" + *token + "'; const size = " + std::to_string(size) +
        "; const step = " + std::to_string(kMiB) + "; let got = 0; const s = performance.now();"
        "for (let a = 0; a < size; a += step) {"
        "  const r = await fetch(url, { headers: { Range: 'bytes=' + a + '-' + (Math.min(a + step, size) - 1) } });"
        "  if (r.status !== 206) throw new Error('status ' + r.status);"
        "  got += (await r.arrayBuffer()).byteLength; }"
        "if (got !== size) throw new Error('got ' + got);"
        "return JSON.stringify([performance.now() - s])";
    std::vector<double> ours, direct;
    for (int run = 0; run < 3; ++run) {
        direct.push_back(read_directly(file, size));
        const double took_ms = numbers(w.js(fetch_all)).at(0);
        ours.push_back(static_cast<double>(mb) / (took_ms / 1000));
    }
    // WebKit's own ceiling for a custom scheme: a bare handler answering
    // every request at once with 1 MB from memory, fetched the same way.
    static const std::string block(kMiB, 'b');
    BareWindow bare(scratch / "bare-media", "bare-bytes",
                    [](WebKitURISchemeRequest* request, gpointer) {
                        const std::string path = webkit_uri_scheme_request_get_path(request);
                        static const char page[] = "<!doctype html><title>bare</title>";
                        if (path == "/" || path.empty())
                            finish_from_memory(request, page, sizeof page - 1, "text/html");
                        else
                            finish_from_memory(request, block.data(), block.size(), "application/octet-stream");
                    },
                    nullptr);
    bare.show("bare-bytes://app/");
    pump_until([&] { return run_js(bare.view, "return location.href") == "bare-bytes://app/"; });
    std::string bare_fetch = fetch_all;
    bare_fetch.replace(bare_fetch.find("r.status !== 206"), 16, "r.status !== 200");
    std::vector<double> ceiling;
    for (int run = 0; run < 3; ++run)
        ceiling.push_back(static_cast<double>(mb) / (numbers(run_js(bare.view, bare_fetch)).at(0) / 1000));

    const double o = median(ours), d = median(direct), c = median(ceiling);
    std::printf("media route, %zu MB in 1 MB ranges, median of 3: %.0f MB/s; reading the file directly: %.0f MB/s, "
                "ratio %.3f; bare WebKitGTK scheme answering 1 MB from memory: %.0f MB/s, ratio %.2f\n",
                mb, o, d, o / d, c, o / c);
    fs::remove(file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (what != "startup" && what != "ping" && what != "media") {
        std::fprintf(stderr, "usage: shell_bench startup [runs] | ping [n] | media [MB]\n");
        return 2;
    }
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
    if (!gtk_init_check(nullptr, nullptr)) die("needs a display: run under xvfb-run");
    register_page_resources();
    char tmpl[] = "/tmp/tv-shell-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp");
    const fs::path scratch = tmpl;
    int rc = 0;
    if (what == "startup") rc = bench_startup(count > 0 ? static_cast<int>(count) : 7, scratch);
    if (what == "ping") rc = bench_ping(count > 0 ? static_cast<int>(count) : 2000, scratch);
    if (what == "media") rc = bench_media(count > 0 ? static_cast<std::size_t>(count) : 200, scratch);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return rc;
}
