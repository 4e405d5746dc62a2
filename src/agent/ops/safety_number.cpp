// The safety number two users compare out of band.
#include "agent/json_out.hpp"
#include "agent/ops/requests.hpp"
#include "agent/safety/safety_number.hpp"

namespace tv::agent::ops {

OpResult safety_number(Fields& f) {
    const auto number = safety::compute(f.bytes_list("local_keys"), f.bytes_list("remote_keys"));
    return JsonObject().text("digits", number.digits).bytes("qr_payload", number.qr_payload).finish();
}

}  // namespace tv::agent::ops
