#pragma once
// Where a message's time goes: each message cut at Alice's post to the
// instance and the entry's arrival on Bob's socket, with the bound calls that
// ran on each side (from what the page probes saw, page_probe.hpp).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app/stats.hpp"

namespace tv::bench::e2e {

using nlohmann::json;

inline double mean(const std::vector<double>& v) { return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }

// One measured message, in milliseconds on the pages' clock.
struct Sent {
    double click = 0;
    double alice_sent = 0;  // Alice's own bubble no longer pending
    double inserted = 0;    // Bob's bubble inserted
    double frame = 0;       // the next frame in Bob's window
};

// With 100 samples or more (in the order the messages went), also the p50
// of the first and the last tenth: the chat grows during the run.
inline void print_row(const char* what, const std::vector<double>& v) {
    std::printf("  %-34s p50 %6.1f ms  p99 %6.1f ms  mean %6.1f ms", what, percentile(v, 0.50), percentile(v, 0.99), mean(v));
    if (v.size() >= 100) {
        const auto tenth = static_cast<std::ptrdiff_t>(v.size() / 10);
        std::printf("  (first/last tenth p50 %6.1f / %6.1f ms)", percentile({v.begin(), v.begin() + tenth}, 0.5),
                    percentile({v.end() - tenth, v.end()}, 0.5));
    }
    std::printf("\n");
}

// What each page's probe saw, from the first of the measured messages on.
struct Probe {
    json calls, posts, ws;
};

// A call's name, with the key of a stored value (its numbers as N, so one
// chat's pages and another's count as the same key).
inline std::string call_name(const json& call) {
    std::string name = call.at("name");
    if (!call.contains("key")) return name;
    name += ' ';
    bool in_number = false;
    for (char ch : call.at("key").get<std::string>()) {
        const bool digit = std::isdigit(static_cast<unsigned char>(ch)) != 0;
        if (!digit) name += ch;
        else if (!in_number) name += 'N';
        in_number = digit;
    }
    return name;
}

// Total time of the bound calls that started in [from, to), by name
// (`counts` and `chars` add up the calls and their size by name).
inline std::map<std::string, double> calls_between(const json& calls, double from, double to, std::map<std::string, int>& counts,
                                            std::map<std::string, double>& chars) {
    std::map<std::string, double> out;
    for (const auto& c : calls) {
        const double start = c.at("start");
        if (start < from || start >= to) continue;
        const std::string name = call_name(c);
        // Only the part before `to`: a reply waits while the page is busy
        // (rendering, say), and that wait is the page's time, not the call's.
        out[name] += std::min(to, c.at("end").get<double>()) - start;
        ++counts[name];
        chars[name] += c.value("chars", 0.0);
    }
    return out;
}

// How much of [from, to) at least one bound call was running.
inline double in_calls(const json& calls, double from, double to) {
    std::vector<std::pair<double, double>> spans;
    for (const auto& c : calls) {
        const double start = std::max(from, c.at("start").get<double>()), end = std::min(to, c.at("end").get<double>());
        if (start < end) spans.emplace_back(start, end);
    }
    std::sort(spans.begin(), spans.end());
    double total = 0, reached = from;
    for (const auto& [start, end] : spans) {
        if (end <= reached) continue;
        total += end - std::max(start, reached);
        reached = end;
    }
    return total;
}

// Cuts each message's time at Alice's post and Bob's socket, and prints
// where it went with the bound calls on each side.
inline void print_where_it_goes(const std::vector<Sent>& sent, const Probe& alice, const Probe& bob) {
    std::vector<double> before_post, post_to_socket, socket_to_inserted, to_frame, alice_post, alice_done;
    std::vector<double> alice_in_calls, bob_in_calls;
    std::map<std::string, std::vector<double>> alice_calls, bob_calls;
    std::map<std::string, int> alice_counts, bob_counts;
    std::map<std::string, double> alice_chars, bob_chars;
    std::size_t cut = 0;
    for (const Sent& s : sent) {
        const json* post = nullptr;
        for (const auto& p : alice.posts)
            if (p.value("method", "") == "POST" && p.contains("chars") && p.at("start").get<double>() >= s.click) {
                post = &p;
                break;
            }
        if (!post) continue;
        const double post_start = post->at("start");
        double socket = 0;
        for (const auto& w : bob.ws)
            if (w.get<double>() >= post_start) {
                socket = w;
                break;
            }
        if (socket == 0 || socket > s.inserted) continue;
        ++cut;
        before_post.push_back(post_start - s.click);
        alice_post.push_back(post->at("end").get<double>() - post_start);
        post_to_socket.push_back(socket - post_start);
        socket_to_inserted.push_back(s.inserted - socket);
        to_frame.push_back(s.frame - s.inserted);
        alice_done.push_back(s.alice_sent - s.click);
        alice_in_calls.push_back(in_calls(alice.calls, s.click, post_start));
        bob_in_calls.push_back(in_calls(bob.calls, socket, s.inserted));
        for (const auto& [name, ms] : calls_between(alice.calls, s.click, post_start, alice_counts, alice_chars)) alice_calls[name].push_back(ms);
        for (const auto& [name, ms] : calls_between(bob.calls, socket, s.inserted, bob_counts, bob_chars)) bob_calls[name].push_back(ms);
    }
    std::printf("where it goes (%zu of %zu messages cut at Alice's post and Bob's socket):\n", cut, sent.size());
    print_row("Alice: Send pressed to post", before_post);
    print_row("  of which waiting on bound calls", alice_in_calls);
    print_row("post to entry on Bob's socket", post_to_socket);
    print_row("Bob: socket to bubble inserted", socket_to_inserted);
    print_row("  of which waiting on bound calls", bob_in_calls);
    print_row("Bob: inserted to next frame", to_frame);
    print_row("(Alice: her post's round trip)", alice_post);
    print_row("(Alice: Send to her bubble sent)", alice_done);
    auto table = [&](const char* side, std::map<std::string, std::vector<double>>& calls, std::map<std::string, int>& counts,
                     std::map<std::string, double>& chars) {
        std::printf("  bound calls on %s's side (per message: calls, p50 and mean of their summed time; mean size of a call):\n", side);
        for (auto& [name, ms] : calls) {
            // Messages without the call count as 0 ms.
            ms.resize(cut, 0.0);
            std::printf("    %-32s %5.1f calls  p50 %6.1f ms  mean %6.1f ms  %7.0f chars\n", name.c_str(),
                        static_cast<double>(counts[name]) / static_cast<double>(std::max<std::size_t>(cut, 1)), percentile(ms, 0.5),
                        mean(ms), chars[name] / std::max(1, counts[name]));
        }
    };
    table("Alice", alice_calls, alice_counts, alice_chars);
    table("Bob", bob_calls, bob_counts, bob_chars);
}

}  // namespace tv::bench::e2e
