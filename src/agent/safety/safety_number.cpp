#include "agent/safety/safety_number.hpp"

// Not built yet.
namespace tv::agent::safety {
SafetyNumber compute(const std::vector<Bytes>&, const std::vector<Bytes>&) { return {}; }
}  // namespace tv::agent::safety
