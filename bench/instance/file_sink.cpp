// The baseline for the media benchmark: a plain HTTP file sink on
// cpp-httplib. POST /sink streams the multipart "file" part to a file in the
// folder given; GET /sink streams it back. Prints "listening on
// http://127.0.0.1:PORT".
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <memory>

// Both handlers capture the local path by reference, which holds because listen_after_bind blocks
// here and keeps it alive. Every upload replaces the one sink.bin, so a GET returns the latest.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: instance_file_sink DIR\n");
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/sink.bin";
    httplib::Server server;
    server.Post("/sink", [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
        auto out = std::make_shared<std::ofstream>(path, std::ios::binary | std::ios::trunc);
        bool in_file = false;
        // The first callback runs at the start of each part and the second for that part's data,
        // so in_file decides whether the chunks that follow are written.
        reader(
            [&](const httplib::MultipartFormData& part) {
                in_file = part.name == "file";
                return true;
            },
            [&](const char* data, size_t n) {
                if (in_file) out->write(data, static_cast<std::streamsize>(n));
                return true;
            });
        // Closing flushes the stream before the reply is set, so a GET sent after the reply sees
        // the full length.
        out->close();
        res.set_content("{}", "application/json");
    });
    server.Get("/sink", [&](const httplib::Request&, httplib::Response& res) {
        auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
        in->seekg(0, std::ios::end);
        const auto size = static_cast<size_t>(in->tellg());
        in->seekg(0);
        // The provider runs after this handler has returned, so it holds its own shared_ptr to the
        // stream. Each call sends at most 256 KiB and httplib asks again from the new offset: 1
        // MiB takes four calls.
        res.set_content_provider(size, "application/octet-stream",
                                 [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::vector<char> buf(std::min<size_t>(length, 256 * 1024));
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                     sink.write(buf.data(), static_cast<size_t>(in->gcount()));
                                     return true;
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::printf("listening on http://127.0.0.1:%d\n", port);
    // Stdout is fully buffered when it is a pipe, so a parent waiting for the port needs this
    // flush before the blocking call.
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
