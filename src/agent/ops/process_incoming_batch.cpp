// Decrypts or applies a run of received messages, of one or more groups, in
// the order given, in one run: a commit early in the run moves its group on
// for the messages after it. Each message succeeds or fails on its own. A
// group is written back to the keystore after each message it took, so a
// message that fails halfway is undone by reading the group again from
// there: the state returned holds exactly the messages that succeeded.
#include <map>

#include "agent/errors.hpp"
#include "agent/incoming.hpp"
#include "agent/ops/ops.hpp"
#include "agent/session.hpp"
#include "mls/group/group_store.hpp"

namespace tv::agent::ops {

// More than a catch-up's batch ever holds; bounds the reply, whose
// plaintexts the host holds at once.
inline constexpr std::size_t kMaxMessagesPerBatch = 4096;

Result<IncomingBatchResult> process_incoming_batch(ProcessIncomingBatchRequest<>& request) {
    if (request.group_ids.size() != request.messages.size())
        return fail("parse command: group_ids and messages differ in length");
    if (request.messages.size() > kMaxMessagesPerBatch)
        return fail("parse command: more than " + std::to_string(kMaxMessagesPerBatch) + " messages");
    Session session;
    TV_TRY_STATUS(session.open(std::move(request.prev_state), {}));
    auto& keystore = session.keystore();

    // The groups in hand, each as the keystore has it after its last message.
    std::map<Bytes, mls::group::Group> groups;
    IncomingBatchResult result;
    result.results.reserve(request.messages.size());
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        const Bytes& gid = request.group_ids[i];
        auto& item = result.results.emplace_back();
        auto at = groups.find(gid);
        if (at == groups.end()) {
            auto loaded = load_group(keystore, gid);
            if (!loaded) {
                item.error = loaded.error().text();
                continue;
            }
            at = groups.emplace(gid, std::move(*loaded)).first;
        }
        auto incoming = apply_incoming(at->second, request.messages[i]);
        if (incoming) {
            if (auto s = mls::group::save_group(keystore, at->second); !s)
                incoming = fail(keystore_error("save group: ", std::move(s.error())));
        }
        if (!incoming) {
            item.error = incoming.error().text();
            groups.erase(at);  // read again, as stored, for the next message of the group
            continue;
        }
        item.kind = std::move(incoming->kind);
        item.plaintext = std::move(incoming->plaintext);
        item.epoch = incoming->epoch;
        item.sender = std::move(incoming->sender);
    }
    result.state = session.save();
    return result;
}

}  // namespace tv::agent::ops
