// process_incoming on arbitrary bytes against a fixed member state: never
// crashes, leaks or reads out of bounds. Besides raw input, inputs can
// damage a real application message or a real commit of the group, so the
// fuzzer gets past parsing into decryption, signature and commit checks.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/dispatch.hpp"
#include "agent/ops/ops.hpp"
#include "common/base64.hpp"

namespace {

using nlohmann::json;

struct Fixture {
    tv::Bytes group_id = tv::to_bytes("fuzz-group");
    tv::Bytes member_state;  // Bob's state at epoch 1
    tv::Bytes application;   // Alice's message of epoch 1
    tv::Bytes commit;        // Alice's commit to epoch 2
};

json run(const json& command) {
    const json env = json::parse(tv::agent::handle_request(command.dump()));
    if (!env.value("ok", false)) std::abort();
    return env.at("result");
}

tv::Bytes unb64(const json& v) { return *tv::base64::decode(v.get<std::string>()); }

Fixture make_fixture() {
    Fixture f;
    const std::string gid = tv::base64::encode(f.group_id);
    const json alice = run({{"op", "create_identity"}, {"device_id", "alice"}});
    const json bob = run({{"op", "create_identity"}, {"device_id", "bob"}});
    const json carol = run({{"op", "create_identity"}, {"device_id", "carol"}});
    auto key_package = [](const json& who, const char* id) {
        return run({{"op", "generate_key_packages"}, {"device_id", id}, {"signature_public_key", who["signature_public_key"]},
                    {"ciphersuite", 1}, {"count", 1}, {"last_resort", false}, {"prev_state", who["state"]}});
    };
    const json bob_kp = key_package(bob, "bob");
    const json carol_kp = key_package(carol, "carol");
    const json created = run({{"op", "create_group"}, {"device_id", "alice"}, {"signature_public_key", alice["signature_public_key"]},
                              {"ciphersuite", 1}, {"group_id", gid}, {"prev_state", alice["state"]}});
    auto add = [&](const json& state, const json& kp) {
        return run({{"op", "add_members"}, {"signature_public_key", alice["signature_public_key"]}, {"ciphersuite", 1},
                    {"group_id", gid}, {"key_packages", {kp["key_packages"][0]["key_package"]}}, {"prev_state", state}});
    };
    const json added = add(created["state"], bob_kp);
    const json joined = run({{"op", "join_group"}, {"welcome", added["welcome"]}, {"prev_state", bob_kp["state"]}});
    const json message = run({{"op", "encrypt_message"}, {"signature_public_key", alice["signature_public_key"]},
                              {"ciphersuite", 1}, {"group_id", gid}, {"plaintext", "aGVsbG8="}, {"prev_state", added["state"]}});
    const json next = add(message["state"], carol_kp);
    f.member_state = unb64(joined["state"]);
    f.application = unb64(message["ciphertext"]);
    f.commit = unb64(next["commit"]);
    return f;
}

const Fixture& fixture() {
    static const Fixture f = make_fixture();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Fixture& fx = fixture();
    tv::Bytes message;
    const std::uint8_t mode = data[0] % 3;
    if (mode == 0 || size < 3) {
        message.assign(data + 1, data + size);
    } else {
        // Damage a real message: input bytes are XORed in from an offset.
        message = mode == 1 ? fx.application : fx.commit;
        const std::size_t at = (std::size_t{data[1]} << 8 | data[2]) % message.size();
        for (std::size_t i = 3; i < size && at + i - 3 < message.size(); ++i) message[at + i - 3] ^= data[i];
    }
    tv::agent::wire::ProcessIncomingRequest<> request{fx.group_id, std::move(message), fx.member_state};
    (void)tv::agent::ops::process_incoming(request);
    return 0;
}
