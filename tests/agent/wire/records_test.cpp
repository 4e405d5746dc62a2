// The records that cross the agent boundary, written and read by both
// sides from their one field table: the agent's exact reply text, the
// host's reading of it, and a request written by the host as the agent
// reads it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/wire/json_text.hpp"
#include "agent/wire/records.hpp"
#include "agent/wire/request_reader.hpp"
#include "agent/wire/request_writer.hpp"
#include "agent/wire/result_reader.hpp"
#include "agent/wire/result_writer.hpp"
#include "common/base64.hpp"
#include "common/strict_json.hpp"

namespace tv::agent::wire {
namespace {

// What the host reads back from the agent's reply line.
template <class R>
R host_reads(const std::string& line) {
    // at() throws when the line has no "result" member, so a failure envelope ends the test here
    // instead of yielding a zeroed record. The newline that closes the line is plain whitespace to
    // the parser.
    const auto envelope = nlohmann::json::parse(line);
    R out{};
    const auto st = read_result(envelope.at("result"), out);
    EXPECT_TRUE(st) << st.error().text();
    return out;
}

// What the agent reads from the request the host writes.
template <class Owned, class Viewed>
Result<Owned> agent_reads(const Viewed& request) {
    const std::string text = write_request(request).dump();
    auto members = json::read_strict_members(text);
    if (!members) return fail(members.error());
    return read_request<Owned>(*members);
}

TEST(WireRecords, AgentWritesKeysInByteOrderAndEveryValueKind) {
    // The bytes 01 02 03 are the 24 bits 000000 010000 001000 000011, the symbols 0, 16, 8 and 3,
    // hence "AQID". sender is left unset here and still appears, as an empty string.
    IncomingResult incoming{.state = {1, 2, 3}, .kind = "application", .plaintext = std::nullopt, .epoch = 7};
    EXPECT_EQ(success_envelope(incoming),
              "{\"ok\":true,\"result\":{\"epoch\":7,\"kind\":\"application\",\"plaintext\":null,\"sender\":\"\",\"state\":\"AQID\"}}\n");
    // An engaged but empty plaintext is written as "", while the absent one above was null, so the
    // two stay distinguishable on the wire.
    incoming.plaintext = Bytes{};
    incoming.sender = "dev-1";
    EXPECT_EQ(success_envelope(incoming),
              "{\"ok\":true,\"result\":{\"epoch\":7,\"kind\":\"application\",\"plaintext\":\"\",\"sender\":\"dev-1\",\"state\":\"AQID\"}}\n");

    KeyPackagesResult kps;
    kps.state = {0xFF};
    kps.key_packages.push_back({.key_package_ref = {1}, .key_package = {2, 3}, .is_last_resort = true});
    // The default-made package shows that false and empty fields are written out, not skipped. In
    // byte order "key_package" comes before "key_package_ref" because a prefix sorts first.
    kps.key_packages.push_back({});
    EXPECT_EQ(success_envelope(kps),
              "{\"ok\":true,\"result\":{\"key_packages\":[{\"is_last_resort\":true,\"key_package\":\"AgM=\","
              "\"key_package_ref\":\"AQ==\"},{\"is_last_resort\":false,\"key_package\":\"\",\"key_package_ref\":\"\"}],"
              "\"state\":\"/w==\"}}\n");

    // This epoch is 2^53 + 1, which a double cannot hold; passing through one would turn it into
    // 9007199254740992. The quote in the first id must be escaped, while the two UTF-8 bytes of
    // the second go out as they are.
    RemoveMembersResult removed{.state = {}, .commit = {}, .epoch = 9007199254740993, .removed_device_ids = {"a\"b", "\xC3\xA9"}};
    EXPECT_EQ(success_envelope(removed),
              "{\"ok\":true,\"result\":{\"commit\":\"\",\"epoch\":9007199254740993,"
              "\"removed_device_ids\":[\"a\\\"b\",\"\xC3\xA9\"],\"state\":\"\"}}\n");

    // The newline inside the message becomes a backslash and an n, so the only raw newline is the
    // one that ends the line.
    EXPECT_EQ(failure_envelope("media io: \"x\"\n"), "{\"error\":\"media io: \\\"x\\\"\\n\",\"ok\":false}\n");
}

TEST(WireRecords, HostReadsWhatTheAgentWrites) {
    KeyPackagesResult kps;
    kps.state = Bytes(1000, 0xAB);
    kps.key_packages.push_back({.key_package_ref = Bytes(32, 1), .key_package = {9, 8}, .is_last_resort = true});
    const auto back = host_reads<KeyPackagesResult>(success_envelope(kps));
    EXPECT_EQ(back.state, kps.state);
    ASSERT_EQ(back.key_packages.size(), 1u);
    EXPECT_EQ(back.key_packages[0].key_package_ref, Bytes(32, 1));
    EXPECT_EQ(back.key_packages[0].key_package, (Bytes{9, 8}));
    EXPECT_TRUE(back.key_packages[0].is_last_resort);

    const auto incoming = host_reads<IncomingResult>(
        success_envelope(IncomingResult{.state = {5}, .kind = "commit", .plaintext = std::nullopt, .epoch = 3, .sender = "b\xC3\xA9"}));
    EXPECT_EQ(incoming.kind, "commit");
    EXPECT_EQ(incoming.sender, "b\xC3\xA9");
    EXPECT_FALSE(incoming.plaintext.has_value());
    EXPECT_EQ(incoming.epoch, 3);

    VersionResult version{.crate = "0.1.0", .protocol = 1, .ops = std::vector<std::string>{"a", "b"}};
    const auto v = host_reads<VersionResult>(success_envelope(version));
    EXPECT_EQ(v.ops, version.ops);
    EXPECT_EQ(v.protocol, 1);

    // Lenient on the host's side: unknown keys ignored, null and missing keys zero.
    VersionResult sparse;
    ASSERT_TRUE(read_result(nlohmann::json::parse(R"({"crate":null,"extra":[1],"protocol":2})"), sparse));
    EXPECT_EQ(sparse.crate, "");
    EXPECT_FALSE(sparse.ops.has_value());
    EXPECT_EQ(sparse.protocol, 2);
    IdentityResult wrong;
    // Unlike null or a missing key, a value of the wrong JSON type is an error, and its text names
    // the record, the field and the type found.
    const auto st = read_result(nlohmann::json::parse(R"({"state":7})"), wrong);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "json: IdentityResult.state: cannot unmarshal number into base64 text");
}

TEST(WireRecords, AgentReadsWhatTheHostWrites) {
    // The Viewed form is filled with views such as ByteView(state), so the storage behind it must
    // stay alive until the request has been written; the named locals see to that.
    const Bytes key(32, 7);
    const Bytes state = to_bytes("[]");
    const std::vector<Bytes> kps = {{1}, {2, 3}};
    auto add = agent_reads<AddMembersRequest<>>(
        AddMembersRequest<Viewed>{key, 1, as_bytes("grp"), kps, ByteView(state)});
    ASSERT_TRUE(add) << add.error().text();
    EXPECT_EQ(add->signature_public_key, key);
    EXPECT_EQ(add->ciphersuite, 1);
    EXPECT_EQ(add->group_id, to_bytes("grp"));
    EXPECT_EQ(add->key_packages, kps);
    EXPECT_EQ(add->prev_state, state);

    // An absent optional goes as null or is left out; both read as absent,
    // and so does an empty one.
    for (std::optional<ByteView> expected : {std::optional<ByteView>(), std::optional<ByteView>(ByteView{})}) {
        auto join = agent_reads<JoinGroupRequest<>>(JoinGroupRequest<Viewed>{as_bytes("w"), std::nullopt, expected});
        ASSERT_TRUE(join) << join.error().text();
        EXPECT_FALSE(join->prev_state.has_value());
        EXPECT_FALSE(join->expected_signature_public_key.has_value());
    }
    // Two absent optionals are treated differently: prev_state goes out as null,
    // expected_signature_public_key is left out. Request keys keep this order rather than byte
    // order, which would put prev_state before welcome.
    EXPECT_EQ(write_request(JoinGroupRequest<Viewed>{as_bytes("w"), std::nullopt, std::nullopt}).dump(),
              R"({"op":"join_group","welcome":"dw==","prev_state":null})");

    const std::vector<std::string> ids = {"x", "\xC3\xA9"};
    // 65535 is the largest 16-bit value; the next one up, 65536, is still written by the host's
    // side and refused only on reading.
    auto remove = agent_reads<RemoveMembersRequest<>>(RemoveMembersRequest<Viewed>{key, 65535, {}, ids, std::nullopt});
    ASSERT_TRUE(remove) << remove.error().text();
    EXPECT_EQ(remove->member_device_ids, ids);
    EXPECT_EQ(remove->ciphersuite, 65535);

    // The agent holds the host to each field's width.
    auto too_wide = agent_reads<RemoveMembersRequest<>>(RemoveMembersRequest<Viewed>{key, 65536, {}, ids, std::nullopt});
    ASSERT_FALSE(too_wide);
    EXPECT_EQ(too_wide.error().text(),
              "parse command: invalid value for `ciphersuite`: 65536 is out of range for an unsigned 16-bit integer");
}

TEST(WireRecords, EscapedBase64IsDecodedToo) {
    // JSON may spell any character as an escape; "AQI=" with its "A" escaped.
    auto members = json::read_strict_members(R"({"op":"has_group","group_id":"\u0041QI=","prev_state":""})");
    ASSERT_TRUE(members);
    auto request = read_request<HasGroupRequest<>>(*members);
    ASSERT_TRUE(request) << request.error().text();
    // The text decodes to 01 02 only if the escape is resolved before the base64 step.
    EXPECT_EQ(request->group_id, (Bytes{1, 2}));
    EXPECT_FALSE(request->prev_state.has_value());
}

TEST(WireText, StringsAreEscapedAndAlwaysValid) {
    struct Case {
        std::string in;
        std::string out;
    };
    // In these cases each byte that is not part of valid UTF-8 becomes one U+FFFD (EF BF BD), so
    // the cut sequence gives two and the surrogate three. Some literals are split because a hex
    // escape would otherwise swallow the following b as another digit.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t\x01\x1f", R"("\b\f\n\r\t\u0001\u001f")"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},          // stray byte
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},     // cut sequence
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out;
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out);
        // The bound must cover the two quotes and the growth from escapes: \x01 alone becomes six
        // characters.
        EXPECT_LE(out.size(), json_string_bound(c.in));
        EXPECT_TRUE(json::read_strict(out));
    }
}

}  // namespace
}  // namespace tv::agent::wire
