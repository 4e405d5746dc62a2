#pragma once
// Starting the programs a benchmark measures, and reading their memory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace tv::bench {

// A server that prints one line ending in its port; killed at the end.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        // TV_BENCH_SERVER_LOG names a file for the servers' own messages.
        const char* log = std::getenv("TV_BENCH_SERVER_LOG");
        posix_spawn_file_actions_addopen(&fa, 2, log != nullptr ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char c;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            line.push_back(c);
        }
        ::close(fds[0]);
        const auto colon = line.rfind(':');
        if (colon != std::string::npos) port_ = std::atoi(line.c_str() + colon + 1);
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Peak resident memory so far, in KiB (VmHWM).
    long peak_rss_kib() const { return status_field("VmHWM:"); }
    // Threads the server runs now.
    long threads() const { return status_field("Threads:"); }

private:
    long status_field(const std::string& name) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        while (in >> key) {
            if (key == name) {
                long v = 0;
                in >> v;
                return v;
            }
            std::string rest;
            std::getline(in, rest);
        }
        return -1;
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

// CPU time (user + system) a process and its ended children have used, in
// seconds; 0 when gone.
inline double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    double ticks = 0;
    // Fields after the name, from the state on: utime, stime and the
    // times of children it has waited for are the 12th to the 15th.
    for (int i = 1; i <= 15 && fields >> f; ++i) {
        if (i >= 12) ticks += std::stod(f);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU time of a process and every process it started (a database server
// and its backends), in seconds, counting only those running now.
inline double tree_cpu_seconds(pid_t root) {
    double total = cpu_seconds(root);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        fields >> state >> ppid;
        if (ppid == root) total += cpu_seconds(static_cast<pid_t>(std::stol(name)));
    }
    return total;
}

// Whether the program at `path` lists `option` in its --help (benchmarks
// also drive builds that predate a setting).
inline bool knows_option(const std::string& path, const std::string& option) {
    FILE* p = ::popen((path + " --help 2>&1").c_str(), "r");
    if (p == nullptr) return false;
    std::string text;
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    ::pclose(p);
    return text.find(option + " ") != std::string::npos;
}

// The instance to measure: `--instance PATH` among the arguments, else the
// one built beside the benchmark.
inline std::string instance_path(int argc, char** argv, const char* built) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--instance") return argv[i + 1];
    }
    return built;
}

}  // namespace tv::bench
