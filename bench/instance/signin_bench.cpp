// Sign-in throughput of the real instance at its password-hashing pool's
// size: one account, several clients signing in to it at once for a few
// seconds with the real scrypt cost. Prints sign-ins per second, how many
// were answered 200 and how many 503 (pool and queue full), the latency
// (p50, p99) and the instance's thread count and peak resident memory.
//
//   instance_signin_bench [--clients 8] [--seconds 10] [--hash-threads 2] [--hash-queue 32]
//                         [--cost 15] [--instance PATH]
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "bench_process.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

int arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = arg(argc, argv, "--clients", 8);
    const int seconds = arg(argc, argv, "--seconds", 10);
    const int hash_threads = arg(argc, argv, "--hash-threads", 2);
    const int hash_queue = arg(argc, argv, "--hash-queue", 32);
    const int cost = arg(argc, argv, "--cost", 15);
    const std::string program = tv::bench::instance_path(argc, argv, TV_INSTANCE_PATH);

    char tmpl[] = "/dev/shm/tv-signin-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    int status = 1;
    {
        // Every sign-in comes from this address and makes a session: no
        // throttle or session quota may stand in the way of the measurement.
        tv::bench::ServerProcess server({program, "--listen", "127.0.0.1:0", "--data", (dir / "data").string(),
                                         "--password-cost", std::to_string(cost), "--hash-threads",
                                         std::to_string(hash_threads), "--hash-queue", std::to_string(hash_queue),
                                         "--sign-in-rate", "1000000", "--max-sessions", "1000000"});
        const int port = server.port();
        if (port <= 0) {
            std::fprintf(stderr, "signin: the instance did not start\n");
            return 1;
        }
        const std::string body = json{{"username", "bench"}, {"password", "password-bench"}}.dump();
        httplib::Client setup("127.0.0.1", port);
        setup.set_read_timeout(60, 0);
        auto reg = setup.Post("/api/accounts", body, "application/json");
        if (!reg || reg->status != 201) {
            std::fprintf(stderr, "signin: registration failed\n");
            return 1;
        }

        std::atomic<long> ok{0}, busy{0}, other{0};
        std::atomic<long> peak_threads{server.threads()};
        std::vector<double> latencies_ms;
        std::mutex mu;
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        std::vector<std::thread> workers;
        for (int c = 0; c < clients; ++c) {
            workers.emplace_back([&] {
                httplib::Client client("127.0.0.1", port);
                client.set_read_timeout(60, 0);
                std::vector<double> local;
                while (Clock::now() < end) {
                    const auto t0 = Clock::now();
                    auto r = client.Post("/api/sessions", body, "application/json");
                    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                    if (r && r->status == 200) {
                        ++ok;
                        local.push_back(ms);
                    } else if (r && r->status == 503) {
                        ++busy;
                        // As a client does: wait as Retry-After says.
                        std::this_thread::sleep_for(std::chrono::seconds(1));
                    } else {
                        ++other;
                    }
                    const long t = server.threads();
                    long seen = peak_threads;
                    while (t > seen && !peak_threads.compare_exchange_weak(seen, t)) {
                    }
                }
                std::lock_guard lock(mu);
                latencies_ms.insert(latencies_ms.end(), local.begin(), local.end());
            });
        }
        for (auto& t : workers) t.join();
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        std::sort(latencies_ms.begin(), latencies_ms.end());
        auto pct = [&](double p) {
            return latencies_ms.empty() ? 0.0
                                        : latencies_ms[std::min(latencies_ms.size() - 1,
                                                                static_cast<std::size_t>(p * latencies_ms.size()))];
        };
        std::printf("sign-in: %d clients, %d hashing threads, queue %d, scrypt cost 2^%d, %.1f s\n", clients,
                    hash_threads, hash_queue, cost, took);
        std::printf("  signed in: %ld = %.2f sign-ins/s; 503 busy: %ld; other: %ld\n", ok.load(), ok / took,
                    busy.load(), other.load());
        std::printf("  latency of a sign-in: p50 %.0f ms, p99 %.0f ms\n", pct(0.50), pct(0.99));
        std::printf("  instance threads at most %ld, peak RSS %ld KiB\n", peak_threads.load(), server.peak_rss_kib());
        status = other == 0 ? 0 : 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
