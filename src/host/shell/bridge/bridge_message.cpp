/*
 * Turns one JSON text from the page into a checked BridgeMessage, and a call's outcome into a
 * reply with either "result" or "error".
 */
#include "host/shell/bridge/bridge_message.hpp"

#include <openssl/crypto.h>

namespace tv::host::shell {

Result<BridgeMessage> decode_bridge_message(const std::string& text, const std::string& key) {
    // With exceptions off, bad JSON yields a discarded value instead of a throw.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("bridge: malformed call");
    auto k = j.find("key");
    // The size test must come first, since CRYPTO_memcmp reads key.size() bytes from both buffers.
    // Its running time does not depend on where they differ.
    if (k == j.end() || !k->is_string() || k->get_ref<const std::string&>().size() != key.size() ||
        CRYPTO_memcmp(k->get_ref<const std::string&>().data(), key.data(), key.size()) != 0)
        return fail("bridge: call refused");
    auto kind = j.find("kind");
    auto name = j.find("name");
    auto args = j.find("args");
    if (kind == j.end() || !kind->is_string() || name == j.end() || !name->is_string() || args == j.end() ||
        !args->is_array())
        return fail("bridge: malformed call");
    BridgeMessage m;
    if (*kind == "call")
        m.kind = BridgeMessage::Kind::Call;
    else if (*kind == "runtime")
        m.kind = BridgeMessage::Kind::Runtime;
    else
        return fail("bridge: malformed call");
    m.name = name->get<std::string>();
    m.args = *args;
    return m;
}

std::string encode_reply(const Result<nlohmann::json>& outcome) {
    nlohmann::json r = outcome ? nlohmann::json{{"result", *outcome}} : nlohmann::json{{"error", outcome.error().text()}};
    // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw here.
    return r.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tv::host::shell
