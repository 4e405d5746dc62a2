// A separate process for the single-instance tests. Usage:
//   shell_instance_probe <runtime dir> <patience ms> [args...]
// Becomes the instance if it can: then prints "primary", prints every
// hand-over it receives as one JSON line, and runs until stdin closes; the
// line "stop" on stdin stops taking hand-overs (as shut-down does) and is
// answered "stopped", the lock staying held until stdin closes.
// Otherwise hands its arguments and working folder to the holder and exits
// 0, or 1 when the hand-over fails.
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "host/shell/instance_lock/single_instance.hpp"

using namespace tv::host::shell;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::filesystem::path dir = argv[1];
    std::chrono::milliseconds patience(std::stoll(argv[2]));
    std::vector<std::string> args(argv + 3, argv + argc);
    char cwd[4096];
    auto lock = claim_instance(dir, {args, ::getcwd(cwd, sizeof cwd) ? cwd : ""}, patience);
    if (!lock) {
        std::cerr << lock.error().text() << "\n";
        return 1;
    }
    if (!*lock) return 0;
    std::mutex out_mu;
    auto st = (*lock)->listen([&](Handover h) {
        std::lock_guard l(out_mu);
        std::cout << nlohmann::json{{"args", h.args}, {"cwd", h.working_dir}}.dump() << std::endl;
        return true;
    });
    if (!st) return 1;
    std::cout << "primary" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "stop") {
            (*lock)->stop_listening();
            std::lock_guard l(out_mu);
            std::cout << "stopped" << std::endl;
        }
    }
    return 0;
}
