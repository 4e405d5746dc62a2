// The safety number two users compare out of band.
#include "agent/ops/ops.hpp"
#include "agent/safety/safety_number.hpp"

namespace tv::agent::ops {

Result<SafetyNumberResult> safety_number(SafetyNumberRequest<>& request) {
    auto number = safety::compute(request.local_keys, request.remote_keys);
    return SafetyNumberResult{.digits = std::move(number.digits), .qr_payload = std::move(number.qr_payload)};
}

}  // namespace tv::agent::ops
