/*
 * Gives a test its own folder under /tmp, removed with its contents when the object ends, and
 * reads, writes, lists and checks files by path.
 */
#pragma once
// Scratch folders and small whole-file helpers for tests.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace tv::test {

namespace fs = std::filesystem;

class TempDir {
public:
    // The path is empty when no folder could be made.
    TempDir() {
        // A writable array, since mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/tv-test-XXXXXX";
        if (const char* made = ::mkdtemp(tmpl)) path_ = made;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare against a literal list.
    std::sort(out.begin(), out.end());
    return out;
}

inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
    // becomes 0600.
    return st.st_mode & 07777;
}

}  // namespace tv::test
