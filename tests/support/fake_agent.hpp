#pragma once
// Fake agents for the runner tests: small shell scripts written into a
// scratch folder and made executable, standing in for sealwright.
#include <sys/stat.h>

#include <string>

#include "support/child.hpp"
#include "support/env.hpp"
#include "support/session.hpp"
#include "support/temp_dir.hpp"

namespace tv::test {

// Writes `body` as an executable /bin/sh script named `name` in `dir`.
inline fs::path write_agent(const fs::path& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    fs::create_directories(path.parent_path());
    spit(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Replaces standard error (fd 2) with a file while alive, to read log lines.
class CaptureStderr {
public:
    explicit CaptureStderr(const fs::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CaptureStderr() { restore(); }
    CaptureStderr(const CaptureStderr&) = delete;
    CaptureStderr& operator=(const CaptureStderr&) = delete;
    std::string text() {
        restore();
        return slurp(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

}  // namespace tv::test
