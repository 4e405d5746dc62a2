#pragma once
// Applying one received message to a group, as both the single and the
// batch operation do it: what the message was, who signed it, and the epoch
// the group is at afterwards. The group is left changed only on success;
// on failure it may be half-changed and is not to be stored.
#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "mls/group/group.hpp"

namespace tv::agent {

struct Incoming {
    std::string kind;                // "application", "commit" or "proposal"
    std::optional<Bytes> plaintext;  // the application data
    std::int64_t epoch = 0;
    std::string sender;  // the device id in the signer's basic credential, or empty
};

// kMalformedMessage for anything but a public or private message, an MLS
// error ("process message: ...") when the group refuses it.
Result<Incoming> apply_incoming(mls::group::Group& group, ByteView message);

}  // namespace tv::agent
