// The media pipeline end to end, against the same work done by standard
// tools, with every file on tmpfs (/dev/shm) so the disk does not set the
// pace. Run it inside tests/rig/session (the bearer token lives in the
// keyring):
//   pipeline_bench [MiB]        default 512
// It starts the bundled instance on 127.0.0.1 (data on tmpfs) and an App
// whose open-file dialog answers with a random file of that size, then
// prints, as the median of three alternating runs (wall and CPU time, this
// process plus its children, the agent included, the instance not counted
// on either side):
//   - pick to result: PickAndEncryptMedia (agent encryption, streamed
//     upload, preview copy) against `age -r` plus `curl -F file=@...` of the
//     encrypted file to the same upload route; ratio (goal below 1.0), and
//     the same against age + curl + `cp` (our side also copies the file
//     for the sender's preview);
//   - fetch and decrypt: FetchAndDecryptMedia by id (streamed download,
//     agent decryption) against `curl -o` plus `age -d`; ratio;
//   - the host's peak resident memory for a 16 MiB and a full-size file
//     (the agent runs in its own process; bench/agent/media/run-media-bench
//     measures its memory).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>

#include "host/app/app.hpp"
#include "host/app/bound_surface.hpp"
#include "host/features/media/media_service.hpp"
#include "host/features/mls/mls_service.hpp"
#include "host/base/secrets/store.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "pipeline_bench: %s\n", why.c_str());
    std::exit(1);
}

// A shell whose open-file dialog picks one fixed file.
class PickingShell : public tv::host::Shell {
public:
    std::string picked;
    void restore_and_show() override {}
    void emit(const std::string&, const json&) override {}
    tv::Result<std::string> message_dialog(const tv::host::MessageDialog&) override { return ""; }
    tv::Result<std::string> open_file_dialog(const tv::host::OpenFileDialog&) override { return picked; }
    tv::Result<std::string> save_file_dialog(const tv::host::SaveFileDialog&) override { return ""; }
    tv::Result<std::string> folder_dialog(const tv::host::FolderDialog&) override { return ""; }
    void open_in_browser(const std::string&) override {}
    void quit() override {}
};

pid_t instance_pid = -1;  // left out of the CPU figures on both sides

// CPU time of this process's children that are still running (the agent
// lives for the whole run, so it never reaches RUSAGE_CHILDREN), from
// /proc/<pid>/stat: ppid is field 4, utime and stime fields 14 and 15.
double live_children_cpu() {
    const pid_t self = ::getpid();
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::atoi(name.c_str()) == instance_pid) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        const auto close = stat.rfind(')');  // the command name may hold spaces
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        fields >> state >> ppid;
        if (ppid != self) continue;
        std::string skip;
        for (int i = 5; i < 14; ++i) fields >> skip;
        unsigned long long utime = 0, stime = 0;
        fields >> utime >> stime;
        total += static_cast<double>(utime + stime) / tick;
    }
    return total;
}

double cpu_seconds() {
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(self.ru_utime) + s(self.ru_stime) + s(children.ru_utime) + s(children.ru_stime) + live_children_cpu();
}

struct Timing {
    double wall = 0, cpu = 0;
};

template <class F>
Timing timed(F&& step) {
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    step();
    return {std::chrono::duration<double>(Clock::now() - t0).count(), cpu_seconds() - cpu0};
}

// Runs a program to its end (output to /dev/null unless `out` is given);
// its CPU time lands in RUSAGE_CHILDREN once reaped.
std::string run(const std::vector<std::string>& argv, bool capture = false) {
    int fds[2] = {-1, -1};
    if (capture && ::pipe2(fds, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    std::string out;
    if (capture) {
        ::close(fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " failed");
    return out;
}

// The bundled instance on a free port, its data on tmpfs.
class Instance {
public:
    Instance(const fs::path& data, std::size_t max_upload) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv{TV_INSTANCE_PATH, "--listen", "127.0.0.1:0", "--data", data.string(),
                                      "--password-cost", "10", "--max-upload", std::to_string(max_upload)};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start instance");
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string line;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(fds[0]);
        const auto colon = line.rfind(':');
        port_ = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
        if (port_ <= 0) die("instance did not start: " + line);
        instance_pid = pid_;
    }
    ~Instance() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

std::uint64_t peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void random_file(const fs::path& p, std::size_t mib) {
    std::ifstream in("/dev/urandom", std::ios::binary);
    std::ofstream out(p, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < mib; ++i) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Row {
    std::vector<double> wall, cpu;
    void add(Timing t) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
};

void print(const char* what, std::size_t mib, const Row& ours, const Row& tools, const char* tools_name) {
    const double mb = static_cast<double>(mib) * 1.048576;
    const double ow = median(ours.wall), oc = median(ours.cpu), tw = median(tools.wall), tc = median(tools.cpu);
    std::printf("%s, %zu MiB: ours %.2f s wall (%.0f MB/s) / %.2f s cpu; %s %.2f s wall (%.0f MB/s) / %.2f s cpu;"
                " ratio ours/tools %.2f wall, %.2f cpu\n",
                what, mib, ow, mb / ow, oc, tools_name, tw, mb / tw, tc, ow / tw, oc / tc);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10)) : 512;
    if (mib < 16) die("give at least 16 MiB");
    const char* session = std::getenv("TESSIVANE_TEST_SESSION");
    if (session == nullptr || std::string(session) != "1") {
        die("run it inside tests/rig/session: it keeps the bearer token in the keyring");
    }
    char tmpl[] = "/dev/shm/tv-pipeline-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp on /dev/shm");
    const fs::path work = tmpl;
    ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    const fs::path big = work / "video.bin", small = work / "small.bin";
    random_file(big, mib);
    random_file(small, 16);

    {
        Instance instance(work / "instance", (mib + 64) << 20);
        httplib::Client client("127.0.0.1", instance.port());
        auto reg = client.Post("/api/accounts", R"({"username":"bench","password":"password-bench"})",
                               "application/json");
        if (!reg || reg->status != 201) die("cannot register at the instance");
        const std::string token = json::parse(reg->body).at("token");
        if (!tv::host::secrets::set("auth_token", token)) die("cannot store the token in the keyring");

        PickingShell shell;
        tv::host::App app;
        tv::host::StartupSteps steps;
        steps.probe_sidecar = [] {
            tv::host::SidecarStatus s;
            s.available = true;
            s.path = TV_SEALWRIGHT;
            return s;
        };
        app.startup(shell, steps);
        if (!app.mls().ConfigureInstance(instance.url())) die("configure instance");

        auto pick = [&](const fs::path& file) {
            shell.picked = file.string();
            auto r = tv::host::call_bound(app, "PickAndEncryptMedia", json::array());
            if (!r) die("pick: " + r.error().text());
            return *r;
        };
        auto fetch = [&](const json& p) {
            auto r = tv::host::call_bound(app, "FetchAndDecryptMedia", json::array({"", p["mediaId"], p["key"], "v.bin"}));
            if (!r) die("fetch: " + r.error().text());
            return *r;
        };

        // Peak memory, small file first (the process's high-water mark only grows).
        reset_peak_rss();
        fetch(pick(small));
        const auto rss_small = peak_rss_kib();
        app.media().purge();  // also so that the next fetch finds nothing cached
        reset_peak_rss();
        fetch(pick(big));
        const auto rss_big = peak_rss_kib();
        app.media().purge();

        const fs::path key = work / "age.key";
        run({"age-keygen", "-o", key.string()});
        const std::string recipient = [&] {
            std::string r = run({"age-keygen", "-y", key.string()}, true);
            while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
            return r;
        }();
        const std::string auth = "Authorization: Bearer " + token;
        const std::string upload_url = instance.url() + "/api/media/";

        Row ours_pick, tools_pick, preview_copy, ours_fetch, tools_fetch;
        for (int round = 0; round < 3; ++round) {
            json picked;
            ours_pick.add(timed([&] { picked = pick(big); }));
            app.media().purge();  // the preview copy
            std::string answer;
            tools_pick.add(timed([&] {
                run({"age", "-r", recipient, "-o", (work / "up.age").string(), big.string()});
                answer = run({"curl", "-sS", "--fail", "-H", auth, "-F",
                              "file=@" + (work / "up.age").string() + ";type=application/octet-stream", upload_url},
                             true);
            }));
            fs::remove(work / "up.age");
            // Our side also copies the file for the sender's preview; the
            // same copy by `cp` shows what that part costs.
            preview_copy.add(timed([&] { run({"cp", big.string(), (work / "preview.bin").string()}); }));
            fs::remove(work / "preview.bin");
            const std::string tools_id = json::parse(answer).at("id");

            ours_fetch.add(timed([&] { fetch(picked); }));
            app.media().purge();  // the decrypted file, so the next fetch downloads again
            tools_fetch.add(timed([&] {
                run({"curl", "-sS", "--fail", "-H", auth, "-o", (work / "down.age").string(),
                     upload_url + tools_id});
                run({"age", "-d", "-i", key.string(), "-o", (work / "down.bin").string(), (work / "down.age").string()});
            }));
            fs::remove(work / "down.age");
            fs::remove(work / "down.bin");
        }
        std::printf("files on tmpfs (%s); median of 3 alternating runs;"
                    " cpu = this process + its children (agent included, instance not)\n",
                    work.c_str());
        print("pick to result (encrypt + upload + preview)", mib, ours_pick, tools_pick, "age + curl");
        const double copy_wall = median(preview_copy.wall);
        std::printf("  the preview copy by cp alone: %.2f s wall; ours against age + curl + cp: ratio %.2f wall\n",
                    copy_wall, median(ours_pick.wall) / (median(tools_pick.wall) + copy_wall));
        print("fetch and decrypt", mib, ours_fetch, tools_fetch, "curl + age -d");
        std::printf("host peak resident memory: %llu KiB for 16 MiB, %llu KiB for %zu MiB (pick + fetch each)\n",
                    static_cast<unsigned long long>(rss_small), static_cast<unsigned long long>(rss_big), mib);
        (void)tv::host::secrets::remove("auth_token");
        app.shutdown();
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
