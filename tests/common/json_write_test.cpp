// The compact writer must give exactly dump()'s text, whatever the strings
// hold: the agent reads commands strictly, and a string copied whole that
// needed an escape would change or break the command.
#include <gtest/gtest.h>

#include <string>

#include "common/json_write.hpp"

namespace {

using nlohmann::ordered_json;

TEST(JsonWrite, GivesDumpsTextForEveryKindOfValue) {
    std::string every_ascii;
    for (int c = 1; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
    const ordered_json cases[] = {
        nullptr,
        true,
        -42,
        18446744073709551615ull,
        0.5,
        "",
        "plain+base64/text==",
        "quote \" and backslash \\",
        "tab\tnew line\ncontrol\x01 delete\x7f",
        every_ascii,
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
        ordered_json::array(),
        ordered_json::object(),
        ordered_json::array({1, "two", nullptr, ordered_json::array({false}), ordered_json::object()}),
        ordered_json{{"op", "process_incoming"}, {"z key \"quoted\"", 1}, {"a", {{"nested", "x"}}}, {"state", nullptr}},
    };
    for (const auto& value : cases) EXPECT_EQ(tv::json::write_compact(value), value.dump()) << value.dump();
}

TEST(JsonWrite, RefusesInvalidUtf8AsDumpDoes) {
    const ordered_json bad = ordered_json{{"text", std::string("ok \xff bad")}};
    EXPECT_THROW((void)bad.dump(), nlohmann::json::type_error);
    EXPECT_THROW((void)tv::json::write_compact(bad), nlohmann::json::type_error);
}

}  // namespace
