// Messages from the page's bridge: only those carrying this run's key are
// accepted; replies carry a result or the error text unchanged.
#include <gtest/gtest.h>

#include "host/shell/bridge/bridge_message.hpp"

namespace tv::host::shell {
namespace {

// A message must pass two checks: it has to carry the key, and it has to have a known kind, a name
// and an array of arguments. The two failures have different error texts.
TEST(BridgeMessage, AcceptsOnlyWellFormedMessagesWithTheKey) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    // The raw strings are cut around the key: the first ends just after the opening quote of its
    // value, the next begins with the closing one.
    auto ok = decode_bridge_message(R"({"key":")" + key + R"(","kind":"call","name":"Ping","args":["x"]})", key);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->kind, BridgeMessage::Kind::Call);
    EXPECT_EQ(ok->name, "Ping");
    EXPECT_EQ(ok->args, nlohmann::json::array({"x"}));
    auto rt = decode_bridge_message(R"({"key":")" + key + R"(","kind":"runtime","name":"WindowSetTitle","args":["t"]})", key);
    ASSERT_TRUE(rt);
    EXPECT_EQ(rt->kind, BridgeMessage::Kind::Runtime);

    struct Case {
        std::string text;
        const char* error;
    };
    // The first four rows are well formed apart from the key: missing, wrong, differing only in
    // its last character ("0" for "f"), or a number. The rest are not JSON, not an object, or
    // carry the right key with a bad kind, bad args or no name.
    const Case cases[] = {
        {R"({"kind":"call","name":"Ping","args":[]})", "bridge: call refused"},
        {R"({"key":"guess","kind":"call","name":"Ping","args":[]})", "bridge: call refused"},
        {R"({"key":")" + key.substr(0, 31) + R"(0","kind":"call","name":"Ping","args":[]})", "bridge: call refused"},
        {R"({"key":1,"kind":"call","name":"Ping","args":[]})", "bridge: call refused"},
        {"not json", "bridge: malformed call"},
        {"[1,2]", "bridge: malformed call"},
        {R"({"key":")" + key + R"(","kind":"other","name":"Ping","args":[]})", "bridge: malformed call"},
        {R"({"key":")" + key + R"(","kind":"call","name":"Ping","args":"x"})", "bridge: malformed call"},
        {R"({"key":")" + key + R"(","kind":"call","args":[]})", "bridge: malformed call"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto m = decode_bridge_message(c.text, key);
        // Stops here if the message was accepted, since there would be no error to read below.
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().text(), c.error);
    }
}

// A null result still has its "result" member, so the page can tell it from an error. The last
// check matters because nlohmann's dump() throws on invalid UTF-8 by default.
TEST(BridgeMessage, RepliesCarryResultOrErrorTextUnchanged) {
    EXPECT_EQ(encode_reply(nlohmann::json("pong: x")), R"({"result":"pong: x"})");
    EXPECT_EQ(encode_reply(nlohmann::json(nullptr)), R"({"result":null})");
    EXPECT_EQ(encode_reply(fail("ping: empty message")), R"({"error":"ping: empty message"})");
    // Bytes that are not UTF-8 must not break the reply.
    EXPECT_NO_THROW((void)encode_reply(nlohmann::json(std::string("\xff"))));
}

}  // namespace
}  // namespace tv::host::shell
