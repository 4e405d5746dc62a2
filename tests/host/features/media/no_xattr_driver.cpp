// Saves a file onto a file system that cannot hold extended attributes, as
// a USB stick formatted FAT would be: a ramfs mounted in a user and mount
// namespace of this process alone (no privileges needed where unprivileged
// user namespaces are allowed). Prints what a test needs to see, since the
// mount is visible to nobody else:
//   error: <text>      (or "saved")
//   names: <the folder's entries, comma-separated, sorted>
//   destination: <the destination's content>
// Exit status 77 when the namespace or the mount is not available here.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/features/media/pipeline/file_copy.hpp"

namespace fs = std::filesystem;

namespace {

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: no_xattr_driver <source file> <empty folder>\n");
        return 2;
    }
    const fs::path source = argv[1], folder = argv[2];
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
    write_file("/proc/self/setgroups", "deny");
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return 77;
    }
    if (::mount("none", folder.c_str(), "ramfs", 0, nullptr) != 0) return 77;

    const fs::path destination = folder / "photo.jpg";
    std::ofstream(destination) << "old photo";
    auto st = tv::host::media_pipeline::copy_file_atomic(source, destination);
    std::printf("%s\n", st ? "saved" : ("error: " + st.error().text()).c_str());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
    std::printf("names: %s\n", joined.c_str());
    std::stringstream content;
    content << std::ifstream(destination).rdbuf();
    std::printf("destination: %s\n", content.str().c_str());
    return 0;
}
