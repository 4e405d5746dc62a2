/*
 * Builds JavaScript source text for both ends of the bridge. A call on the page stores a promise
 * under a fresh id and dispatches a call event; the channel adds the key, posts it to the host and
 * answers with a reply event carrying the same id, which settles the promise. Host events take a
 * separate path: emit_script calls the function that the page script defines on window.
 */
#include "host/shell/bridge/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace tv::host::shell {
namespace {

// A JSON dump is a quoted, escaped literal, so a quote in the value cannot end the string early:
// a"b comes out as "a\"b".
std::string js_string(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

}  // namespace

std::string bridge_channel_script(const std::string& key) {
    std::string s;
    s += "(() => {\n";
    s += "  'use strict';\n";
    // The handler's name is pasted in as a property name, not a string, so it must be a valid
    // JavaScript identifier.
    s += "  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers." +
         std::string(kBridgeHandler) + ";\n";
    s += "  if (!handler) return;\n";
    // Bound because postMessage is later called bare and would otherwise lose its receiver.
    s += "  const post = handler.postMessage.bind(handler);\n";
    s += "  const key = " + js_string(key) + ";\n";
    s += "  const CALL = " + js_string(kCallEvent) + ", REPLY = " + js_string(kReplyEvent) + ";\n";
    // The id is not posted to the host; the closure keeps it and pairs the reply with its call. A
    // post that fails is answered as an "error" reply, so the page's promise is rejected rather
    // than left waiting.
    s += R"JS(  const { parse, stringify } = JSON;
  const answer = (id, reply) => document.dispatchEvent(new CustomEvent(REPLY, { detail: stringify({ id, reply }) }));
  document.addEventListener(CALL, (e) => {
    let m;
    try { m = parse(String(e.detail)); } catch (err) { return; }
    if (!m || typeof m !== 'object') return;
    const { id, kind, name, args } = m;
    post(stringify({ key, kind, name, args })).then(
      (reply) => answer(id, String(reply)),
      (err) => answer(id, stringify({ error: 'bridge: ' + String(err) })));
  });
})();
)JS";
    return s;
}

std::string bridge_page_script(const std::vector<std::string_view>& methods) {
    nlohmann::json names = nlohmann::json::array();
    for (auto m : methods) names.push_back(std::string(m));
    std::string s;
    s += "(() => {\n";
    s += "  'use strict';\n";
    s += "  const CALL = " + js_string(kCallEvent) + ", REPLY = " + js_string(kReplyEvent) + ";\n";
    // The entry is stored before the event goes out and deleted before it settles, so a second
    // reply with the same id is ignored. An own "error" property decides rejection, whatever its
    // value.
    s += R"JS(  const { parse, stringify } = JSON;
  const pending = new Map();
  let last = 0;
  document.addEventListener(REPLY, (e) => {
    let m;
    try { m = parse(String(e.detail)); } catch (err) { return; }
    const waiting = m && pending.get(m.id);
    if (!waiting) return;
    pending.delete(m.id);
    let r;
    try { r = parse(m.reply); } catch (err) { waiting.reject('bridge: malformed reply'); return; }
    if (Object.prototype.hasOwnProperty.call(r, 'error')) waiting.reject(r.error);
    else waiting.resolve(r.result);
  });
  const send = (kind, name, args) =>
    new Promise((resolve, reject) => {
      const id = ++last;
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent(CALL, { detail: stringify({ id, kind, name, args }) }));
    });
  const App = {};
  for (const name of )JS";
    // The dumped array is itself the literal the loop runs over, such as ["A","B"]; with no
    // methods it is [] and App stays empty.
    s += names.dump();
    // Each EventsOn makes its own entry object, so a callback registered twice is removed one
    // registration at a time.
    s += R"JS() {
    App[name] = (...args) => send('call', name, args);
  }
  Object.freeze(App);
  const listeners = new Map();
  const runtime = {
    EventsOn(name, callback) {
      const entry = { callback };
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(entry);
      return () => {
        const list = listeners.get(name) || [];
        const at = list.indexOf(entry);
        if (at >= 0) list.splice(at, 1);
      };
    },
    EventsOff(name) {
      listeners.delete(name);
    },
    BrowserOpenURL(url) {
      send('runtime', 'BrowserOpenURL', [String(url)]).catch(() => {});
    },
    WindowSetTitle(title) {
      send('runtime', 'WindowSetTitle', [String(title)]).catch(() => {});
    },
    WindowSetTheme(theme) {
      send('runtime', 'WindowSetTheme', [String(theme)]).catch(() => {});
    },
  };
  Object.freeze(runtime);
  Object.defineProperty(window, ')JS";
    s += kEmitFunction;
    // Iterating over a copy lets a callback unsubscribe without making the loop skip its
    // neighbour, and a throwing callback does not stop the rest.
    s += R"JS(', {
    value: (name, args) => {
      for (const entry of (listeners.get(name) || []).slice()) {
        try { entry.callback(...args); } catch (e) { console.error(e); }
      }
    },
  });
  window.go = Object.freeze({ main: Object.freeze({ App }) });
  window.runtime = runtime;
})();
)JS";
    return s;
}

// args_json goes in verbatim and is spread by the receiver, so it must be the text of a JSON
// array: "tick" with "[1,2]" calls each listener with 1 and 2. The && makes the script do nothing
// in a document that lacks the function.
std::string emit_script(const std::string& event, const std::string& args_json) {
    return std::string("window.") + kEmitFunction + " && window." + kEmitFunction + "(" + nlohmann::json(event).dump() +
           ", " + args_json + ");";
}

}  // namespace tv::host::shell
