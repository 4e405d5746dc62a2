// The page-side bridge script, run in Node against a stand-in message
// handler: one function per bound method, promises that resolve or reject
// with the host's text, event listeners and their removal, and the runtime.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/app/bound_surface.hpp"
#include "host/shell/bridge/bridge_script.hpp"

namespace tv::host::shell {
namespace {

// Writes the program to a temporary file, runs it in Node and returns what it printed to standard
// output. The exit status is dropped: a failed start or a script that throws shows up as empty or
// incomplete output, which the caller must check.
std::string run_node(const std::string& program) {
    auto path = std::filesystem::temp_directory_path() / ("tv-bridge-" + std::to_string(::getpid()) + ".js");
    std::ofstream(path) << program;
    std::string out;
    if (FILE* p = ::popen((std::string(TV_NODE) + " " + path.string()).c_str(), "r")) {
        std::array<char, 4096> buf;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        ::pclose(p);
    }
    std::filesystem::remove(path);
    return out;
}

TEST(BridgeScript, BindsEveryBoundMethodAndCarriesRepliesAndEvents) {
    std::vector<std::string_view> names;
    for (const auto& m : bound_methods()) names.push_back(m.name);
    // Records every message, then answers with JSON text as the host would: Ping gives an error
    // for an empty string and "pong: " plus its argument otherwise, and any other name gives a
    // null result.
    const std::string stand_in = R"JS(
globalThis.window = globalThis;
globalThis.document = new EventTarget();
const sent = [];
window.webkit = { messageHandlers: { tessivane: { postMessage(text) {
  const m = JSON.parse(text);
  sent.push([m.key, m.kind, m.name, m.args]);
  if (m.name === 'Ping')
    return Promise.resolve(JSON.stringify(m.args[0] === '' ? { error: 'ping: empty message' } : { result: 'pong: ' + m.args[0] }));
  return Promise.resolve(JSON.stringify({ result: null }));
} } } };
)JS";
    // The emit_script() pieces are spliced in as statements. The first deeplink event arrives
    // while its listener is on, the second after off(), and "nobody" has no listener and must not
    // throw. The short timer lets pending promises settle before the result is printed.
    const std::string check = R"JS(
(async () => {
  const out = {};
  const App = window.go.main.App;
  out.names = Object.keys(App);
  out.ping = await App.Ping('x');
  try { await App.Ping(''); out.rejected = 'did not reject'; } catch (e) { out.rejected = e; out.rejectedType = typeof e; }
  out.ready = await App.FrontendReady();
  const got = [];
  const off = window.runtime.EventsOn('deeplink', (link) => got.push(link));
  window.runtime.EventsOn('navigate', (route) => got.push('nav:' + route));
  )JS" + emit_script("deeplink", R"(["tessivane://a"])") + R"JS(
  off();
  )JS" + emit_script("deeplink", R"(["tessivane://b"])") + emit_script("navigate", R"(["/chat/1"])") +
                              emit_script("nobody", "[1]") + R"JS(
  out.events = got;
  window.runtime.WindowSetTitle('Tessivane - x');
  window.runtime.BrowserOpenURL('https://example.org/');
  await new Promise((r) => setTimeout(r, 0));
  out.sent = sent;
  out.frozen = Object.isFrozen(App);
  console.log(JSON.stringify(out));
})();
)JS";
    // Both halves in one realm here; the real window keeps them apart.
    auto out = run_node(stand_in + bridge_channel_script("k3y") + bridge_page_script(names) + check);
    // With exceptions turned off, bad output gives a discarded value, so the assertion can show
    // the raw text.
    auto j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << out;

    // The comparison includes order: Object.keys() must list the methods as bound_methods() does.
    nlohmann::json expected_names = nlohmann::json::array();
    for (auto n : names) expected_names.push_back(std::string(n));
    EXPECT_EQ(j["names"], expected_names);
    EXPECT_EQ(j["ping"], "pong: x");
    EXPECT_EQ(j["rejected"], "ping: empty message");
    EXPECT_EQ(j["rejectedType"], "string");  // the plain text, not an Error object
    // The presence check has to come first: JSON.stringify drops an undefined member, and
    // j["ready"] would then insert a null and pass.
    ASSERT_TRUE(j.contains("ready"));  // a method without a result resolves with null
    EXPECT_TRUE(j["ready"].is_null());
    // The link ending in "b" is absent because its listener was removed before it was sent.
    EXPECT_EQ(j["events"], nlohmann::json::array({"tessivane://a", "nav:/chat/1"}));
    EXPECT_TRUE(j["frozen"].get<bool>());
    const auto sent = j["sent"];
    // Two Pings, FrontendReady and two runtime calls. Adding or removing a listener sends nothing
    // to the host.
    ASSERT_EQ(sent.size(), 5u);
    // The inner braces make a one-element array: arguments travel as an array even when there is
    // one, and as an empty array when there are none.
    EXPECT_EQ(sent[0], nlohmann::json::array({"k3y", "call", "Ping", {"x"}}));
    EXPECT_EQ(sent[2], nlohmann::json::array({"k3y", "call", "FrontendReady", nlohmann::json::array()}));
    EXPECT_EQ(sent[3], nlohmann::json::array({"k3y", "runtime", "WindowSetTitle", {"Tessivane - x"}}));
    EXPECT_EQ(sent[4], nlohmann::json::array({"k3y", "runtime", "BrowserOpenURL", {"https://example.org/"}}));
}

}  // namespace
}  // namespace tv::host::shell
