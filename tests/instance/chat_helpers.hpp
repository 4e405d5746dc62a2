#pragma once
// The client side of the chat flow that API.md describes, driven with the
// real agent: create, carry out requests under the lease, send, receive.
#include "common/base64.hpp"
#include "common/bytes.hpp"
#include "fixture.hpp"

namespace tv::instance::testing {

inline std::string b64(const std::string& s) { return base64::encode(as_bytes(s)); }
inline std::string unb64(const std::string& s) {
    auto d = base64::decode(s);
    return d ? to_string(*d) : std::string("<bad base64>");
}

struct Chat {
    std::int64_t id = 0;
    std::string group;  // base64
};

// `p` makes a group and a conversation with `others`.
inline Chat create_chat(Person& p, const std::vector<std::int64_t>& others, const std::string& group_name) {
    Chat c;
    c.group = b64(group_name);
    p.mls->create_group(c.group);
    auto r = p.api->post("/api/conversations", {{"group_id", c.group}, {"member_user_ids", others}, {"title", "t"}});
    EXPECT_EQ(r.status, 201) << r.body;
    c.id = r.j().value("conversation_id", 0);
    return c;
}

// Carries out the conversation's pending requests as the next committer.
// Returns the lease answer's status (200 when it committed).
inline int commit_pending(Person& p, const Chat& c) {
    const std::string base = "/api/conversations/" + std::to_string(c.id);
    auto lease = p.api->post(base + "/lease", {{"epoch", p.mls->epoch(c.group)}});
    if (lease.status != 200) return lease.status;
    std::vector<std::string> removals, adds;
    const json lease_body = lease.j();
    for (auto& r : lease_body.at("pending")) {
        const std::string kind = r.at("kind");
        if (kind == "remove" || kind == "readd") removals.push_back(r.at("device_id"));
        if (kind == "add" || kind == "readd") adds.push_back(r.at("device_id"));
    }
    if (!removals.empty()) {
        auto out = p.mls->remove(c.group, removals);
        json commit = out.value("commit", "").empty() ? json(nullptr) : json(out.at("commit"));
        auto posted = p.api->post(base + "/commits", {{"commit", commit}, {"removed_device_ids", removals}});
        EXPECT_EQ(posted.status, 201) << posted.body;
    }
    if (!adds.empty()) {
        auto claim = p.api->post("/api/key-packages/claim", {{"device_ids", adds}});
        EXPECT_EQ(claim.status, 200) << claim.body;
        std::vector<std::string> kps, added;
        const json claimed = claim.j();
        for (auto& k : claimed.at("key_packages")) {
            kps.push_back(k.at("key_package"));
            added.push_back(k.at("device_id"));
        }
        if (!kps.empty()) {
            auto out = p.mls->add(c.group, kps);
            auto posted = p.api->post(base + "/commits", {{"commit", out.at("commit")},
                                                          {"welcome", out.at("welcome")},
                                                          {"added_device_ids", added}});
            EXPECT_EQ(posted.status, 201) << posted.body;
        }
    }
    EXPECT_EQ(p.api->del(base + "/lease").status, 204);
    return 200;
}

inline std::string send(Person& p, const Chat& c, const std::string& text, int expect = 201) {
    const std::string ct = p.mls->encrypt(c.group, b64(text));
    auto r = p.api->post("/api/conversations/" + std::to_string(c.id) + "/messages", {{"message", ct}});
    EXPECT_EQ(r.status, expect) << r.body;
    return ct;
}

// A fixture whose people handle their inbox as a client would.
class ChatTest : public InstanceTest {
protected:
    // Handles every new inbox entry; returns the plaintexts of the
    // application messages, in order. `kinds` receives every entry's kind.
    std::vector<std::string> receive(Person& p, const Chat& c, std::vector<std::string>* kinds = nullptr) {
        std::vector<std::string> out;
        for (auto& e : inbox(p)) {
            const std::string kind = e.at("kind");
            if (kinds) kinds->push_back(kind);
            if (kind == "welcome") {
                p.mls->join(e.at("message"));
            } else if (kind == "commit" || kind == "application") {
                auto r = p.mls->process(c.group, e.at("message"));
                if (kind == "application") out.push_back(unb64(r.value("plaintext", "")));
            }
        }
        return out;
    }
};

}  // namespace tv::instance::testing
