#pragma once
// The instance's own delivery latency, for comparison with what two real
// clients achieve: a plain client (HTTP and a bare WebSocket, no page, no
// agent) with two accounts of one device each in one conversation posts
// application messages of a given size one at a time, and times each from
// the start of its post to its arrival on the recipient's socket.
#include <poll.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "instance/plain_client.hpp"

namespace tv::bench {

// Ciphertext bytes that make a framed message of exactly (or just under)
// `base64_chars` characters, as the real clients' messages were.
inline std::size_t ciphertext_for(std::size_t base64_chars) {
    std::size_t size = 8;
    while (framed("bench-delivery", 1, mls::ContentType::application, 1, size + 1).size() <= base64_chars) ++size;
    return size;
}

// Milliseconds for each of `count` messages of `ciphertext_size` bytes; an
// empty list when the set-up failed (the reason on standard error).
inline std::vector<double> instance_delivery(int port, int count, std::size_t ciphertext_size) {
    using nlohmann::json;
    httplib::Client http("127.0.0.1", port);
    struct Device {
        std::string token;
        std::int64_t user_id = 0;
        std::string device_id;
    };
    std::vector<Device> devices(2);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        auto r = http.Post("/api/accounts", json{{"username", "plain" + std::to_string(i)}, {"password", "password-plain"}}.dump(),
                           "application/json");
        if (!r || r->status != 201) {
            std::fprintf(stderr, "e2e_bench: the plain client could not register\n");
            return {};
        }
        const json j = json::parse(r->body);
        devices[i].token = j.at("token");
        devices[i].user_id = j.at("user_id");
        auto d = http.Post("/api/devices", {{"Authorization", "Bearer " + devices[i].token}}, "{}", "application/json");
        if (!d || d->status != 201) return {};
        devices[i].device_id = json::parse(d->body).at("device_id");
    }
    const std::string group = "bench-delivery";
    const httplib::Headers sender{{"Authorization", "Bearer " + devices[0].token}};
    auto created = http.Post("/api/conversations", sender,
                             json{{"group_id", base64::encode(as_bytes(group))}, {"member_user_ids", {devices[1].user_id}}}.dump(),
                             "application/json");
    if (!created || created->status != 201) return {};
    const std::string base = "/api/conversations/" + std::to_string(json::parse(created->body).at("conversation_id").get<std::int64_t>());
    http.Post(base + "/lease", sender, R"({"epoch":0})", "application/json");
    auto commit = http.Post(base + "/commits", sender,
                            json{{"commit", framed(group, 0, mls::ContentType::commit, 0)},
                                 {"welcome", welcome_bytes()},
                                 {"added_device_ids", {devices[1].device_id}}}.dump(),
                            "application/json");
    if (!commit || commit->status != 201) {
        std::fprintf(stderr, "e2e_bench: the plain client's conversation did not start\n");
        return {};
    }
    http.Delete(base + "/lease", sender);

    Ws socket;
    if (!socket.open(port)) return {};
    auto inbox = http.Get("/api/inbox?limit=500", {{"Authorization", "Bearer " + devices[1].token}});
    if (!inbox || inbox->status != 200) {
        ::close(socket.fd);
        return {};
    }
    socket.send_text(json{{"type", "auth"}, {"token", devices[1].token}, {"cursor", json::parse(inbox->body).at("cursor")}}.dump());

    // Arrival times by send stamp, read on a thread of their own so a
    // message that arrives before its post returns is seen at once.
    std::mutex mu;
    std::map<std::uint64_t, std::uint64_t> arrived;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        pollfd p{socket.fd, POLLIN, 0};
        while (reading) {
            if (::poll(&p, 1, 50) <= 0) continue;
            const bool open = socket.pump([&](std::string_view text) {
                const std::uint64_t at = now_ns();
                const json f = json::parse(text, nullptr, false);
                if (!f.is_object() || f.value("type", "") != "entry") return;
                const json& e = f.at("entry");
                if (e.value("kind", "") != "application") return;
                std::lock_guard lock(mu);
                arrived[stamp_of(e.at("message"))] = at;
            });
            if (!open) break;
        }
    });

    std::vector<double> latencies;
    for (int n = 0; n < count; ++n) {
        const std::uint64_t sent = now_ns();
        auto r = http.Post(base + "/messages", sender,
                           json{{"message", framed(group, 1, mls::ContentType::application, sent, ciphertext_size)}}.dump(),
                           "application/json");
        if (!r || r->status != 201) break;
        std::optional<std::uint64_t> at;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!at && std::chrono::steady_clock::now() < give_up) {
            {
                std::lock_guard lock(mu);
                if (auto it = arrived.find(sent); it != arrived.end()) at = it->second;
            }
            if (!at) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (!at) break;
        latencies.push_back(static_cast<double>(*at - sent) / 1e6);
    }
    reading = false;
    reader.join();
    ::close(socket.fd);
    if (static_cast<int>(latencies.size()) != count) std::fprintf(stderr, "e2e_bench: the plain client's messages stopped arriving\n");
    return latencies;
}

}  // namespace tv::bench
