// Media through the real instance against a plain file sink, both driven by
// curl on the same file on tmpfs: upload (multipart POST) and download, each
// the best of three, with the instance's peak resident memory after each
// file size (it must not grow with the file).
//
//     instance_media_bench [MiB ...]      default: 64 512
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench_process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the command three times and keeps the shortest wall time, which includes starting the shell
// and curl. The first non-zero exit status ends the loop and returns -1 instead of a time.
double run_seconds(const std::string& command) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "media bench: failed: %s\n", command.c_str());
            return -1;
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void make_file(const fs::path& p, long mib) {
    std::ofstream out(p, std::ios::binary);
    std::mt19937_64 rng(42);
    // 1 << 17 words of 8 bytes are 1,048,576 bytes, so each pass of the loop below writes exactly
    // 1 MiB. The fixed seed makes the content the same on every run.
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (long i = 0; i < mib; ++i) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes = {64, 512};
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/dev/shm/tv-media-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    // The file sink opens sink.bin inside this folder, and opening an ofstream does not create
    // missing folders.
    fs::create_directories(dir / "sink");
    {
        // Both server objects live in this inner block, so they are destroyed before the folder
        // they write to is removed at the end. Port 0 lets the system pick a free port, which
        // port() then gives.
        tv::bench::ServerProcess instance({TV_INSTANCE_PATH, "--listen", "127.0.0.1:0", "--data", (dir / "data").string(),
                                           "--max-upload", "2G", "--password-cost", "10"});
        tv::bench::ServerProcess sink({TV_FILE_SINK_PATH, (dir / "sink").string()});
        if (instance.port() <= 0 || sink.port() <= 0) {
            std::fprintf(stderr, "media bench: a server did not start\n");
            return 1;
        }
        httplib::Client c("127.0.0.1", instance.port());
        auto r = c.Post("/api/accounts", R"({"username":"bench","password":"bench-password"})", "application/json");
        // Registering the account already yields the bearer token that the uploads and downloads
        // below send, so no separate sign-in is needed.
        const std::string token = nlohmann::json::parse(r->body).at("token");
        const std::string inst = "http://127.0.0.1:" + std::to_string(instance.port());
        const std::string sink_url = "http://127.0.0.1:" + std::to_string(sink.port()) + "/sink";
        std::printf("media: curl to the instance vs curl to a plain file sink (cpp-httplib), files on tmpfs\n");
        for (long mib : sizes) {
            const fs::path file = dir / ("in-" + std::to_string(mib) + ".bin");
            make_file(file, mib);
            const std::string auth = " -H 'Authorization: Bearer " + token + "'";
            // With -f curl exits non-zero on an HTTP error status, which is how run_seconds
            // notices a refused request. The JSON reply goes to up.json because the download needs
            // the id in it.
            const std::string up_inst = "curl -sf -o " + (dir / "up.json").string() + auth + " -F file=@" +
                                        file.string() + " " + inst + "/api/media/";
            const std::string up_sink = "curl -sf -o /dev/null -F file=@" + file.string() + " " + sink_url;
            const double t_up_inst = run_seconds(up_inst);
            const double t_up_sink = run_seconds(up_sink);
            // Each of the three uploads overwrites up.json, so the id read here belongs to the
            // last one. It must be read after the timing and before the download command is built.
            std::ifstream j(dir / "up.json");
            const std::string id = nlohmann::json::parse(j).at("id");
            const std::string down_inst = "curl -sf -o " + (dir / "out.bin").string() + auth + " " + inst + "/api/media/" + id;
            const std::string down_sink = "curl -sf -o " + (dir / "out.bin").string() + " " + sink_url;
            const double t_down_inst = run_seconds(down_inst);
            const double t_down_sink = run_seconds(down_sink);
            // Converts MiB to decimal megabytes for the MB/s figures: 64 MiB is about 67.1 MB, so
            // a best time of 0.5 s prints as 134 MB/s.
            const double mb = static_cast<double>(mib) * 1.048576;
            // The ratio is the sink's time over the instance's, so it equals instance speed over
            // sink speed: 0.25 s against 0.5 s gives 0.50, and 1.00 means equally fast.
            std::printf("  %ld MiB upload:   instance %.0f MB/s, file sink %.0f MB/s, ratio %.2f\n", mib, mb / t_up_inst,
                        mb / t_up_sink, t_up_sink / t_up_inst);
            std::printf("  %ld MiB download: instance %.0f MB/s, file sink %.0f MB/s, ratio %.2f\n", mib, mb / t_down_inst,
                        mb / t_down_sink, t_down_sink / t_down_inst);
            std::printf("  instance peak RSS after %ld MiB: %ld KiB (file sink: %ld KiB)\n", mib, instance.peak_rss_kib(),
                        sink.peak_rss_kib());
            // Keep tmpfs small: only the newest upload stays.
            for (auto& e : fs::directory_iterator(dir / "data" / "media")) fs::remove(e.path());
            // The input's name contains its size, so inputs would pile up in memory, while out.bin
            // and sink.bin are overwritten by the next size.
            fs::remove(file);
        }
    }
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, so cleanup
    // cannot change the exit status.
    fs::remove_all(dir, ec);
    return 0;
}
