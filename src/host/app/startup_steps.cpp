/*
 * Supplies the default start-up steps and the fault point they use to end the process on request.
 */
#include "host/app/startup_steps.hpp"

#include <unistd.h>

#include <cstdlib>

namespace tv::host {

StartupSteps default_startup_steps() {
    StartupSteps steps;
    steps.mls_fault_point = crash_if_named;
    return steps;
}

void crash_if_named(std::string_view op, std::string_view point) {
    const char* v = std::getenv("TESSIVANE_MLS_CRASH");
    if (v == nullptr) return;
    const std::string_view value(v);
    // The length test makes the match exact and keeps value[op.size()] in range: op "ab" with
    // point "cd" needs the five characters "ab:cd".
    if (value.size() == op.size() + 1 + point.size() && value.starts_with(op) && value[op.size()] == ':' &&
        value.ends_with(point)) {
        ::_exit(1);
    }
}

}  // namespace tv::host
