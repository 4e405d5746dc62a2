// Message fan-out through the real instance: 100 conversations of 10
// devices (200 devices, each in 5 conversations, each with its WebSocket
// open), several senders posting application messages at once. Prints the
// messages accepted per second and the delivery latency from the start of
// a post to its arrival on each recipient's socket (p50, p99).
//
// The server reads only the clear MLS header, so the messages are framed
// PrivateMessages with opaque ciphertext (the send time inside); the agent's
// cost per message is measured by the agent and host benchmarks.
// `--instance PATH` measures another build of the instance.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "plain_client.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using tv::bench::framed;
using tv::bench::now_ns;
using tv::bench::stamp_of;
using tv::bench::welcome_bytes;
using tv::bench::Ws;

// Returns the integer after the first `name` on the command line, or `fallback`. The loop ends one
// short of argc, so a flag given last, with no value after it, counts as absent. Text that is not
// a number comes back as 0 from atoi, not as the fallback.
int arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int convs = arg(argc, argv, "--conversations", 100);
    const int per = arg(argc, argv, "--per-conversation", 10);
    const int devices = arg(argc, argv, "--devices", 200);
    const int messages = arg(argc, argv, "--messages", 10000);
    const int senders = arg(argc, argv, "--senders", 4);

    // /dev/shm is held in memory on Linux, so the instance's data does not wait on a disk. mkdtemp
    // writes the final name into the array, which is why it is not a string constant.
    char tmpl[] = "/dev/shm/tv-fanout-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    // Stays 1 until the delivery count has been compared. The block below bounds the life of the
    // server, whose destructor kills and reaps the process before the data directory is removed.
    int status = 1;
    {
        const std::string program = tv::bench::instance_path(argc, argv, TV_INSTANCE_PATH);
        // Port 0 lets the kernel pick a free port; ServerProcess reads the chosen one from the
        // line the instance prints.
        std::vector<std::string> args{program, "--listen", "127.0.0.1:0", "--data", (dir / "data").string(),
                                      "--password-cost", "10"};
        // All the accounts register from this one address.
        if (tv::bench::knows_option(program, "--sign-in-rate")) {
            for (const char* a : {"--sign-in-rate", "1000000"}) args.emplace_back(a);
        }
        tv::bench::ServerProcess server(args);
        const int port = server.port();
        // The port is still 0 when the spawn failed, or when no line with a colon and a number
        // came within the 20 seconds ServerProcess waits.
        if (port <= 0) {
            std::fprintf(stderr, "fanout: the instance did not start\n");
            return 1;
        }
        httplib::Client setup("127.0.0.1", port);
        // One index runs through tokens, user_ids, device_ids and later sockets: entry i is the
        // same user with its single device. Conversations store these indexes as members.
        std::vector<std::string> tokens(devices);
        std::vector<std::int64_t> user_ids(devices);
        std::vector<std::string> device_ids(devices);
        for (int i = 0; i < devices; ++i) {
            auto r = setup.Post("/api/accounts", json{{"username", "user" + std::to_string(i)}, {"password", "password-x"}}.dump(),
                                "application/json");
            const json j = json::parse(r->body);
            tokens[i] = j.at("token");
            user_ids[i] = j.at("user_id");
            auto d = setup.Post("/api/devices", {{"Authorization", "Bearer " + tokens[i]}}, "{}", "application/json");
            device_ids[i] = json::parse(d->body).at("device_id");
        }
        // Conversation k holds devices k*per .. k*per+per-1 (mod devices).
        struct Conv {
            std::int64_t id;
            std::string group;
            std::vector<int> members;
        };
        std::vector<Conv> conversations;
        const std::string welcome = welcome_bytes();
        for (int k = 0; k < convs; ++k) {
            Conv c;
            c.group = "bench-group-" + std::to_string(k);
            // With the defaults, conversation 20 starts at 200 % 200 = 0 and so has the same ten
            // devices as conversation 0. `per` must not exceed `devices`, or the wrap would put a
            // device into one conversation twice.
            for (int j = 0; j < per; ++j) c.members.push_back((k * per + j) % devices);
            json others = json::array();
            json added = json::array();
            // Starts at 1 because member 0 creates the conversation: its token signs the set-up
            // calls, and only the others are listed and added.
            for (int j = 1; j < per; ++j) {
                others.push_back(user_ids[c.members[j]]);
                added.push_back(device_ids[c.members[j]]);
            }
            const httplib::Headers auth{{"Authorization", "Bearer " + tokens[c.members[0]]}};
            auto r = setup.Post("/api/conversations", auth,
                                json{{"group_id", tv::base64::encode(tv::as_bytes(c.group))}, {"member_user_ids", others}}.dump(),
                                "application/json");
            c.id = json::parse(r->body).at("conversation_id");
            const std::string base = "/api/conversations/" + std::to_string(c.id);
            // The creator holds the lease around the commit and gives it back afterwards. The
            // commit is framed for epoch 0 and an MLS commit moves the group on by one, so the
            // posts below are framed for epoch 1.
            setup.Post(base + "/lease", auth, R"({"epoch":0})", "application/json");
            auto commit = setup.Post(base + "/commits", auth,
                                     json{{"commit", framed(c.group, 0, tv::mls::ContentType::commit, 0)},
                                          {"welcome", welcome},
                                          {"added_device_ids", added}}.dump(),
                                     "application/json");
            if (commit->status != 201) {
                std::fprintf(stderr, "fanout: setup commit failed: %s\n", commit->body.c_str());
                return 1;
            }
            setup.Delete(base + "/lease", auth);
            conversations.push_back(c);
        }

        // Every device connected, reading from the end of its inbox.
        std::vector<Ws> sockets(devices);
        for (int i = 0; i < devices; ++i) {
            if (!sockets[i].open(port)) {
                std::fprintf(stderr, "fanout: socket %d did not open\n", i);
                return 1;
            }
            // The cursor of this page goes into the socket's auth message, so that the entries
            // left by the set-up are not streamed again.
            auto page = setup.Get("/api/inbox?limit=500", {{"Authorization", "Bearer " + tokens[i]}});
            sockets[i].send_text(json{{"type", "auth"}, {"token", tokens[i]}, {"cursor", json::parse(page->body).at("cursor")}}.dump());
        }

        // Written once, by the reader as it ends, and read here only after the join. While the run
        // lasts, the threads share just the two atomics.
        std::vector<double> latencies_ms;
        std::mutex mu;
        std::atomic<bool> reading{true};
        std::atomic<long> delivered{0};
        std::thread reader([&] {
            std::vector<pollfd> fds;
            // Built in the order of sockets, so fds[i] and sockets[i] are the same connection.
            for (auto& s : sockets) fds.push_back(pollfd{s.fd, POLLIN, 0});
            std::vector<double> local;
            while (reading) {
                // The 100 ms limit lets the loop look at `reading` again even when no socket has
                // traffic; without it the join could wait forever.
                if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if (!(fds[i].revents & POLLIN)) continue;
                    sockets[i].pump([&](std::string_view text) {
                        // Parsing without exceptions: malformed text gives a discarded value,
                        // which is not an object and is dropped by the next line.
                        const json f = json::parse(text, nullptr, false);
                        if (!f.is_object() || f.value("type", "") != "entry") return;
                        const json& e = f.at("entry");
                        if (e.value("kind", "") != "application") return;
                        const std::uint64_t sent = stamp_of(e.at("message"));
                        if (sent == 0) return;
                        // Both times come from now_ns() in this process, so no clock difference
                        // between machines enters. One thread serves all the sockets, so time an
                        // entry waits for its turn in this loop is part of the latency.
                        local.push_back(static_cast<double>(now_ns() - sent) / 1e6);
                        ++delivered;
                    });
                }
            }
            std::lock_guard lock(mu);
            latencies_ms = std::move(local);
        });

        std::atomic<int> next{0};
        std::atomic<int> refused{0};
        const auto start = Clock::now();
        std::vector<std::thread> posters;
        for (int s = 0; s < senders; ++s) {
            posters.emplace_back([&, s] {
                httplib::Client client("127.0.0.1", port);
                // The shared counter gives each number below `messages` to exactly one sender, so
                // a fast sender simply takes more of them.
                for (int n = next++; n < messages; n = next++) {
                    const Conv& c = conversations[static_cast<std::size_t>(n % convs)];
                    // The author moves on by one with each round over the conversations, and
                    // senders are offset by s. With the defaults, n = 250 taken by sender 1 goes
                    // to conversation 50, written by member (2 + 1) % 10 = 3.
                    const int who = c.members[static_cast<std::size_t>((n / convs + s) % per)];
                    auto r = client.Post("/api/conversations/" + std::to_string(c.id) + "/messages",
                                         {{"Authorization", "Bearer " + tokens[who]}},
                                         json{{"message", framed(c.group, 1, tv::mls::ContentType::application, now_ns())}}.dump(),
                                         "application/json");
                    // A post with no response at all counts as refused too.
                    if (!r || r->status != 201) ++refused;
                }
            });
        }
        for (auto& t : posters) t.join();
        const double post_s = std::chrono::duration<double>(Clock::now() - start).count();
        // Each accepted message should reach every member but its author: 10000 messages with 10
        // members make 90000 deliveries. `refused` is final here, as the posters have been joined.
        const long expected = static_cast<long>(messages - refused) * (per - 1);
        // Gives late deliveries up to 60 seconds; after that the run goes on with what has arrived
        // and ends with status 1.
        const auto wait_until = Clock::now() + std::chrono::seconds(60);
        while (delivered < expected && Clock::now() < wait_until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double all_s = std::chrono::duration<double>(Clock::now() - start).count();
        // The reader hands over its samples only on its way out, so the flag and the join must
        // come before the sort. It also polls these descriptors until then, so they are closed
        // after it.
        reading = false;
        reader.join();
        for (auto& s : sockets) ::close(s.fd);

        std::sort(latencies_ms.begin(), latencies_ms.end());
        auto pct = [&](double p) {
            // Needs the sorted samples. Of 90000, p = 0.5 picks index 45000; the min keeps a p of
            // 1 inside the vector.
            return latencies_ms.empty() ? 0.0 : latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(p * latencies_ms.size()))];
        };
        std::printf("fan-out: %d conversations x %d devices, %d sockets, %d senders\n", convs, per, devices, senders);
        // Both rates are taken over the posting time alone, without the wait for deliveries. An
        // accepted message counts as per - 1 inbox entries, so 2500 messages/s would print as
        // 22500 entries/s.
        std::printf("  messages accepted: %d of %d in %.2f s = %.0f messages/s (%.0f inbox entries/s)\n",
                    messages - refused.load(), messages, post_s, (messages - refused) / post_s,
                    (messages - refused) * (per - 1) / post_s);
        std::printf("  deliveries on sockets: %ld of %ld, all in by %.2f s\n", delivered.load(), expected, all_s);
        std::printf("  delivery latency: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", pct(0.50), pct(0.99),
                    latencies_ms.empty() ? 0.0 : latencies_ms.back());
        // Read from /proc, so the server must still be running, as it is until the end of this
        // block.
        std::printf("  instance peak RSS: %ld KiB\n", server.peak_rss_kib());
        // Extra deliveries fail the run as missing ones do. Refused posts lower `expected`, so
        // they show in the printed counts but not in the status.
        status = delivered == expected ? 0 : 1;
    }
    // With an error_code a failed removal does not throw, and the status of the run is still
    // returned.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
