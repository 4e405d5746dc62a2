#pragma once
// A group of two accounts on one configured App, made through the bound-call
// table and the real agent: Alice creates it and adds Bob from one of his key
// packages, Bob joins from the Welcome.
#include <cstdint>
#include <string>

#include "common/error.hpp"
#include "host/app/bound_surface.hpp"

namespace tv::test {

struct TwoMembers {
    std::string alice = "chat.example#alice";
    std::string bob = "chat.example#bob";
    std::string alice_key;  // signature public keys, base64
    std::string bob_key;
    std::string group_id;  // base64
    std::int64_t epoch = 0;
};

inline Result<TwoMembers> make_two_member_group(host::App& app) {
    using nlohmann::json;
    TwoMembers g;
    auto step = [&](const char* method, const json& args) -> Result<json> {
        auto r = host::call_bound(app, method, args);
        if (!r) return fail(std::string(method) + ": " + r.error().text());
        return r;
    };
    auto a = step("MlsCreateIdentity", json::array({g.alice, "alice-phone"}));
    if (!a) return fail(a.error());
    g.alice_key = (*a)["signaturePublicKey"];
    auto b = step("MlsCreateIdentity", json::array({g.bob, "bob-laptop"}));
    if (!b) return fail(b.error());
    g.bob_key = (*b)["signaturePublicKey"];
    auto kps = step("MlsGenerateKeyPackages", json::array({g.bob, "bob-laptop", g.bob_key, 1, 1, false}));
    if (!kps) return fail(kps.error());
    if (kps->size() != 1) return fail("MlsGenerateKeyPackages gave " + std::to_string(kps->size()) + " packages");
    auto created = step("MlsCreateGroup", json::array({g.alice, "alice-phone", g.alice_key, 1, "Z3JvdXAtb25l"}));
    if (!created) return fail(created.error());
    g.group_id = (*created)["groupId"];
    auto added = step("MlsAddMembers", json::array({g.alice, g.alice_key, 1, g.group_id,
                                                     json::array({(*kps)[0]["keyPackage"]})}));
    if (!added) return fail(added.error());
    auto joined = step("MlsJoinGroup", json::array({g.bob, (*added)["welcome"], ""}));
    if (!joined) return fail(joined.error());
    if ((*joined)["groupId"] != g.group_id || (*joined)["epoch"] != (*added)["epoch"]) {
        return fail("Bob joined " + joined->dump() + " after the add " + added->dump());
    }
    g.epoch = (*added)["epoch"];
    return g;
}

}  // namespace tv::test
