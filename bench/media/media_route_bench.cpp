// The media route as the page uses it, against the same page fetching the
// same bytes over loopback HTTP, in the same window. Run it under
// xvfb-run -a tests/rig/session:
//   media_route_bench [MB]      default 200
// A file of that size in the media folder is served twice: by the app
// scheme at "/desktop-media/<token>" and by a small HTTP server on
// 127.0.0.1 (byte ranges streamed from the file with pread, CORS for the
// app's origin). The page then, for each source in turn, three times:
//   - fetches the whole file in 1 MB ranges one after another (MB/s);
//   - fetches 64 KiB ranges at 40 places in the last tenth of the file, the
//     way a video element seeks, and times each to its first body chunk
//     (median and 90th percentile, ms).
#include <fcntl.h>
#include <unistd.h>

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

#include <httplib.h>

#include "host/app/app.hpp"
#include "host/app/desktop_port.hpp"
#include "host/features/media/media_service.hpp"
#include "host/shell/gtk/gtk_shell.hpp"
#include "host/shell/gtk/resource_tree.hpp"
#include "support/page_script.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tv::host;

namespace {

constexpr std::size_t kMB = 1024 * 1024;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "media_route_bench: %s\n", why.c_str());
    std::exit(1);
}

// Only the route is measured: start-up does not look for the agent.
StartupSteps no_agent() {
    StartupSteps steps;
    steps.probe_sidecar = [] { return SidecarStatus{}; };
    return steps;
}

// Big files over a slow route take a while: ten minutes before giving up.
constexpr std::chrono::minutes kPatience{10};

void pump_until(const std::function<bool()>& done) { tv::bench::pump_until(done, kPatience); }

std::string run_js(WebKitWebView* view, const std::string& body) { return tv::bench::run_js(view, body, kPatience); }

nlohmann::json page_json(WebKitWebView* view, const std::string& body) {
    const std::string out = run_js(view, body);
    auto j = nlohmann::json::parse(out, nullptr, false);
    if (j.is_discarded()) die("page said: " + out);
    return j;
}

// The same file over loopback HTTP: single byte ranges straight from the
// file, preflights answered, any origin allowed.
class LoopbackServer {
public:
    LoopbackServer(const fs::path& file, std::size_t size) : size_(size) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) die("open " + file.string());
        server_.Options("/file", [](const httplib::Request&, httplib::Response& res) {
            res.status = 204;
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_header("Access-Control-Allow-Headers", "Range");
            res.set_header("Access-Control-Max-Age", "600");
        });
        server_.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_header("Accept-Ranges", "bytes");
            res.set_content_provider(size_, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         std::vector<char> buf(std::min<std::size_t>(length, 256 * 1024));
                                         const ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
                                         if (n <= 0) return false;
                                         sink.write(buf.data(), static_cast<std::size_t>(n));
                                         return true;
                                     });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file"; }

private:
    httplib::Server server_;
    std::thread thread_;
    std::size_t size_;
    int fd_ = -1;
    int port_ = 0;
};

// The window with App started behind it, reached the way the program
// reaches it: through the desktop port, start-up on a thread of its own.
struct Running {
    App app;
    DesktopPort port;
    shell::ResourceTree tree;
    std::unique_ptr<shell::GtkShell> shell;
    explicit Running(const fs::path& data) : port(app, no_agent()) {
        shell = std::make_unique<shell::GtkShell>(port, tree, shell::WindowOptions{data, "/", [](const std::string&) {}, {}});
        std::atomic<bool> started{false};
        std::thread t([&] {
            port.startup(*shell);
            started = true;
        });
        pump_until([&] { return started.load(); });
        t.join();
        pump_until([&] {
            const char* title = gtk_window_get_title(shell->window());
            return title && std::string(title).starts_with("Tessivane - ");
        });
    }
    // As in the program: shut-down runs while the window object still exists.
    ~Running() {
        port.shutdown();
        shell.reset();
    }
    WebKitWebView* view() const { return shell->web_view(); }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double p90(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() * 9) / 10];
}

// The page's side: the whole file in 1 MB ranges, then 40 far seeks.
std::string sequential_js(const std::string& url, std::size_t size) {
    return "const url = '" + url + "', size = " + std::to_string(size) + ", step = " + std::to_string(kMB) +
           "; let got = 0; const s = performance.now();"
           "for (let a = 0; a < size; a += step) {"
           "  const r = await fetch(url, { headers: { Range: 'bytes=' + a + '-' + (Math.min(a + step, size) - 1) } });"
           "  if (r.status !== 206) throw new Error('status ' + r.status);"
           "  got += (await r.arrayBuffer()).byteLength; }"
           "if (got !== size) throw new Error('got ' + got);"
           "return JSON.stringify(performance.now() - s)";
}

std::string seeks_js(const std::string& url, std::size_t size) {
    return "const url = '" + url + "', size = " + std::to_string(size) +
           "; const out = [];"
           "for (let i = 0; i < 40; i++) {"
           "  const a = Math.floor(size * 0.9 + (size * 0.1 - 65536) * ((i * 7919) % 40) / 40);"
           "  const s = performance.now();"
           "  const r = await fetch(url, { headers: { Range: 'bytes=' + a + '-' + (a + 65535) } });"
           "  const reader = r.body.getReader(); const first = await reader.read();"
           "  out.push(performance.now() - s);"
           "  if (r.status !== 206 || !first.value) throw new Error('status ' + r.status);"
           "  await reader.cancel(); }"
           "return JSON.stringify(out)";
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10)) : 200;
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
    if (!gtk_init_check(nullptr, nullptr)) die("needs a display: run under xvfb-run");
    shell::register_page_resources();
    char tmpl[] = "/tmp/tv-route-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp");
    const fs::path scratch = tmpl;
    {
        Running w(scratch / "data");
        auto registry = w.app.media().registry();
        if (!registry) die("no media registry");
        const fs::path file = registry->dir() / "bench.mp4";
        {
            std::ofstream out(file, std::ios::binary);
            std::vector<char> block(kMB);
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
            for (std::size_t i = 0; i < mb; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        const std::size_t size = mb * kMB;
        auto token = registry->register_path(file);
        if (!token) die("register: " + token.error().text());
        LoopbackServer loopback(file, size);
        const std::string ours = "/desktop-media/" + *token;

        // Warm both paths (connection, page cache) before measuring.
        page_json(w.view(), seeks_js(ours, size));
        page_json(w.view(), seeks_js(loopback.url(), size));

        std::vector<double> ours_rate, loop_rate, ours_seek, loop_seek;
        for (int round = 0; round < 3; ++round) {
            ours_rate.push_back(static_cast<double>(mb) / (page_json(w.view(), sequential_js(ours, size)).get<double>() / 1000));
            loop_rate.push_back(
                static_cast<double>(mb) / (page_json(w.view(), sequential_js(loopback.url(), size)).get<double>() / 1000));
            for (double t : page_json(w.view(), seeks_js(ours, size))) ours_seek.push_back(t);
            for (double t : page_json(w.view(), seeks_js(loopback.url(), size))) loop_seek.push_back(t);
        }
        const double o = median(ours_rate), l = median(loop_rate);
        std::printf("%zu MB in 1 MB ranges, median of 3: media route %.0f MB/s, loopback HTTP %.0f MB/s, ratio %.2f\n",
                    mb, o, l, o / l);
        std::printf("first byte of a 64 KiB range in the last tenth, %zu seeks each: media route median %.1f ms "
                    "(p90 %.1f), loopback HTTP median %.1f ms (p90 %.1f)\n",
                    ours_seek.size(), median(ours_seek), p90(ours_seek), median(loop_seek), p90(loop_seek));
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
