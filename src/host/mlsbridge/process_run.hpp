#pragma once
// Runs one program to completion: its standard input is fed `input` and then
// closed, its standard output and error are collected whole, it inherits our
// environment and working folder, and it is killed if the context ends first.
#include <filesystem>
#include <string>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "host/mlsbridge/context.hpp"

namespace tv::host::mlsbridge {

struct ProcessOutcome {
    std::string out;
    std::string err;
    // Empty when the program ran and exited with status 0; otherwise why not:
    // "fork/exec <path>: <reason>", "exit status N", "signal: killed".
    std::optional<Error> failure;
};

ProcessOutcome run_process(const std::filesystem::path& program, ByteView input, const Context& ctx);

}  // namespace tv::host::mlsbridge
