/*
 * Checks the table through which the page calls App by method name: how feature tables are merged
 * into it, how JSON arguments become typed C++ ones, and how errors come back. A call passes the
 * name lookup, then the argument count, then the decoding, and reaches the method only if these
 * succeed. The tests tell a refused call from a failed method by the error text. The Apps here are
 * never started, so the methods used must work without start-up.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "host/app/bind.hpp"
#include "host/app/bound_surface.hpp"

using nlohmann::json;
using tv::host::App;
using tv::host::call_bound;

namespace {

TEST(BoundSurface, TableIsSortedAndUnique) {
    const auto& t = tv::host::bound_methods();
    ASSERT_FALSE(t.empty());
    // Strictly less between neighbours proves both properties at once: an equal pair would be a
    // duplicate, a greater one a break in the order.
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_LT(t[i - 1].name, t[i].name);
}

// Feature tables for the merge: two that fit together and one that binds a
// name the first already has.
std::vector<tv::host::BoundMethod> table_a() {
    // Listed in the wrong order on purpose, so the merge has to sort within one table as well as
    // between tables.
    return {tv::host::bound("Zeta", [](App&) { return true; }), tv::host::bound("Alpha", [](App&) { return true; })};
}
// The one entry with a page argument; App& is supplied by the call and does not count towards the
// arity.
std::vector<tv::host::BoundMethod> table_b() { return {tv::host::bound("Mid", [](App&, bool b) { return b; })}; }
std::vector<tv::host::BoundMethod> table_clash() { return {tv::host::bound("Zeta", [](App&) { return false; })}; }

TEST(BoundSurface, FeatureTablesMergeSortedAndRefuseADuplicateName) {
    const tv::host::FeatureTable fitting[] = {{"a", table_a}, {"b", table_b}};
    auto merged = tv::host::merge_bound_tables(fitting);
    ASSERT_TRUE(merged) << merged.error().text();
    std::vector<std::string_view> names;
    for (const auto& m : *merged) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"Alpha", "Mid", "Zeta"}));
    // Index 1 is Mid after sorting, so the arity has moved along with its name.
    EXPECT_EQ((*merged)[1].arity, 1u);

    // The clash lies between the first and third tables with an unrelated one in the middle, so
    // the error must name the real owners, a and c, and not just neighbouring tables.
    const tv::host::FeatureTable clashing[] = {{"a", table_a}, {"b", table_b}, {"c", table_clash}};
    auto refused = tv::host::merge_bound_tables(clashing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "bound method Zeta is bound by both a and c");
}

TEST(BoundSurface, CallsReachTheMethodWithDecodedArguments) {
    App app;
    EXPECT_EQ(call_bound(app, "Ping", json::array({"x"})).value(), json("pong: x"));
    EXPECT_EQ(call_bound(app, "Version", json::array()).value(), json("1.0.2"));
    EXPECT_EQ(call_bound(app, "FrontendReady", json::array()).value(), json(nullptr));
    auto status = call_bound(app, "SidecarStatus", json::array()).value();
    // Without start-up no agent has been probed: the status is unavailable, and its ops are null
    // and not an empty list.
    EXPECT_EQ(status["available"], false);
    EXPECT_TRUE(status["ops"].is_null());
}

TEST(BoundSurface, MethodErrorsReachThePageUnchanged) {
    App app;
    auto r = call_bound(app, "Ping", json::array({""}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "ping: empty message");
}

TEST(BoundSurface, BadCallsFailBeforeTheMethodRuns) {
    const struct {
        const char* method;
        json args;
        const char* expect_in_error;
    } cases[] = {
        {"Ping", json::array(), "expects 1 argument(s), got 0"},
        {"Ping", json::array({"a", "b"}), "expects 1 argument(s), got 2"},
        {"Ping", json::array({42}), "argument 1: expected text"},
        {"Ping", json::object(), "arguments must be a list"},
        {"NoSuchMethod", json::array(), "unknown method NoSuchMethod"},
    };
    for (const auto& c : cases) {
        // A new App for each case keeps one bad call from influencing the next.
        App app;
        auto r = call_bound(app, c.method, c.args);
        ASSERT_FALSE(r.has_value()) << c.args.dump();
        EXPECT_NE(r.error().text().find(c.expect_in_error), std::string::npos) << r.error().text();
    }
    // The method did not run: the ready flag stays unset, so a link still waits.
    App app;
    // FrontendReady takes no arguments, so a single extra one is enough to have it refused.
    ASSERT_FALSE(call_bound(app, "FrontendReady", json::array({1})).has_value());
    app.handle_deep_link("tessivane://x");
    EXPECT_EQ(app.deep_links().take(), "tessivane://x");
}

TEST(BoundSurface, NullArgumentsDecodeAsTheEmptyValueOfTheirType) {
    // The page's null or undefined: the method runs with "", 0, false, [].
    App app;
    // The error text is the proof: a decoding failure would have read "argument 1: expected text"
    // instead of the method's own message.
    auto r = call_bound(app, "Ping", json::array({nullptr}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "ping: empty message");  // reached the method with ""

    using tv::host::bind_detail::Decode;
    EXPECT_EQ(Decode<std::string>::from(nullptr).value(), "");
    EXPECT_EQ(Decode<std::int64_t>::from(nullptr).value(), 0);
    EXPECT_EQ(Decode<bool>::from(nullptr).value(), false);
    EXPECT_TRUE(Decode<std::vector<std::string>>::from(nullptr).value().empty());
    // Inside a list a null item is an empty value too; other types still fail.
    EXPECT_EQ(Decode<std::vector<std::string>>::from(json::array({"a", nullptr})).value(),
              (std::vector<std::string>{"a", ""}));
    // Null is the one value that is converted. The text "1" does not become the number 1, and the
    // number 0 does not become false.
    EXPECT_FALSE(Decode<std::int64_t>::from(json("1")).has_value());
    EXPECT_FALSE(Decode<bool>::from(json(0)).has_value());
}

}  // namespace
