#pragma once
// A request the page made of the host, and the answer to it, free of any
// toolkit: the web view glue turns these into its own types. A body is a list
// of pieces, literal bytes or a slice of an open file, so that a long video
// is streamed from disk rather than read whole.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tv::host::http_serve {

// An open file descriptor, closed with its last owner.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

struct FileSlice {
    std::shared_ptr<const FileHandle> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

using BodyPiece = std::variant<std::string, FileSlice>;

struct AssetRequest {
    std::string method;                          // as sent, e.g. "GET"
    std::string path;                            // the URL's path, still percent-encoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string header(const std::string& lower_name) const {
        auto it = headers.find(lower_name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct AssetResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<BodyPiece> body;  // empty for HEAD and for answers without one

    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return "";
    }
    // Replaces every header of that name (compared exactly) with one.
    void set_header(const std::string& name, std::string value);
    std::uint64_t body_length() const;
};

AssetResponse text_response(int status, std::string body);

}  // namespace tv::host::http_serve
