// How the state blob's cost compares with the agent's own start-up: the host
// starts sealwright once per operation, so unpacking and packing a large
// state should cost about as much as starting the program, not many times it.
//
// Prints the median wall time of
//   - unpack + pack of a ~2 MB blob (in process),
//   - a bare `version` run of the sealwright program,
//   - a whole `create_identity` run carrying that blob in and out,
// and the ratios to the `version` run.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "agent/dispatch.hpp"
#include "agent/state_blob.hpp"
#include "common/base64.hpp"
#include "common/strict_json.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A keystore shaped like a real one: short keys, JSON-ish values of a few
// hundred bytes, packed to at least `target` bytes of text.
std::string make_blob(std::size_t target) {
    std::mt19937 rng(42);
    tv::mls::MemoryStorage store;
    std::size_t estimate = 0;
    for (std::uint32_t i = 0; estimate < target; ++i) {
        std::string key = "EncryptionKeyPair{\"value\":{\"vec\":[" + std::to_string(i) + "]}}";
        key.append("\x00\x01", 2);
        tv::Bytes value(200 + rng() % 200);
        for (auto& b : value) b = static_cast<std::uint8_t>(rng());
        // Packed length: each byte's decimal digits and a comma, plus brackets.
        estimate += 6;
        for (unsigned char c : key) estimate += c >= 100 ? 4 : c >= 10 ? 3 : 2;
        for (std::uint8_t b : value) estimate += b >= 100 ? 4 : b >= 10 ? 3 : 2;
        store.put(tv::Bytes(key.begin(), key.end()), std::move(value));
    }
    return tv::agent::pack_state_blob(store);
}

// One run of the program with `input` on standard input; returns its output.
std::string run_agent(const std::string& input) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char path[] = TV_SEALWRIGHT_PATH;
    char* argv[] = {path, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path, &fa, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::string result;
    std::size_t written = 0;
    int in_fd = in[1];
    bool out_open = true;
    char buf[65536];
    while (out_open) {
        pollfd fds[2] = {{in_fd, POLLOUT, 0}, {out[0], POLLIN, 0}};
        poll(fds, 2, -1);
        if (in_fd >= 0 && fds[0].revents) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (written == input.size() || (n < 0 && errno != EAGAIN)) {
                close(in_fd);
                in_fd = -1;
            }
        }
        if (fds[1].revents) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0) result.append(buf, static_cast<std::size_t>(n));
            else out_open = false;
        }
    }
    close(out[0]);
    if (in_fd >= 0) close(in_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

template <class F>
std::vector<double> time_runs(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
    const std::string blob = make_blob(2'000'000);

    const double blob_ms = median_ms(time_runs(runs, [&] {
        tv::mls::MemoryStorage store;
        if (!tv::agent::unpack_state_blob(blob, store.unsynchronized_map())) std::abort();
        const std::string again = tv::agent::pack_state_blob(store);
        if (again.size() != blob.size()) std::abort();
    }));

    const double version_ms = median_ms(time_runs(runs, [] {
        if (run_agent("{\"op\":\"version\"}").find("\"ok\":true") == std::string::npos) std::abort();
    }));

    const std::string identity_cmd = "{\"op\":\"create_identity\",\"device_id\":\"bench\",\"prev_state\":\"" +
                                     tv::base64::encode(tv::as_bytes(blob)) + "\"}";
    // Where a whole run's time goes besides the blob itself.
    const std::string encoded = tv::base64::encode(tv::as_bytes(blob));
    const double read_json_ms = median_ms(time_runs(runs, [&] {
        if (!tv::json::read_strict(identity_cmd)) std::abort();
    }));
    const double decode_ms = median_ms(time_runs(runs, [&] {
        if (!tv::base64::decode(encoded)) std::abort();
    }));
    const double encode_ms = median_ms(time_runs(runs, [&] {
        if (tv::base64::encode(tv::as_bytes(blob)).size() != encoded.size()) std::abort();
    }));
    const double identity_in_process_ms = median_ms(time_runs(runs, [&] {
        if (tv::agent::handle_request(identity_cmd).find("\"ok\":true") == std::string::npos) std::abort();
    }));
    const double identity_ms = median_ms(time_runs(runs, [&] {
        if (run_agent(identity_cmd).find("\"ok\":true") == std::string::npos) std::abort();
    }));

    std::printf("state blob: %zu bytes of text, %d runs each (medians)\n", blob.size(), runs);
    std::printf("unpack+pack of the blob:            %8.3f ms\n", blob_ms);
    std::printf("sealwright version run:             %8.3f ms\n", version_ms);
    std::printf("create_identity w/ blob, in process:%8.3f ms\n", identity_in_process_ms);
    std::printf("  parts: strict JSON read of command%8.3f ms\n", read_json_ms);
    std::printf("         base64 decode of the state %8.3f ms\n", decode_ms);
    std::printf("         base64 encode of the state %8.3f ms\n", encode_ms);
    std::printf("sealwright create_identity w/ blob: %8.3f ms\n", identity_ms);
    std::printf("ratio unpack+pack / version run:    %8.2f\n", blob_ms / version_ms);
    std::printf("ratio create_identity / version:    %8.2f\n", identity_ms / version_ms);
    return 0;
}
