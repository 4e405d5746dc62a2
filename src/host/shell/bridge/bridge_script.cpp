#include "host/shell/bridge/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace tv::host::shell {

std::string bridge_script(const std::vector<std::string_view>& methods, const std::string& key) {
    nlohmann::json names = nlohmann::json::array();
    for (auto m : methods) names.push_back(std::string(m));
    std::string s;
    s += "(() => {\n";
    s += "  'use strict';\n";
    s += "  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers." +
         std::string(kBridgeHandler) + ";\n";
    s += "  if (!handler) return;\n";
    s += "  const post = handler.postMessage.bind(handler);\n";
    s += "  const key = " + nlohmann::json(key).dump() + ";\n";
    s += R"JS(  const send = (kind, name, args) =>
    post(JSON.stringify({ key, kind, name, args })).then((reply) => {
      const r = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(r, 'error')) throw r.error;
      return r.result === null ? undefined : r.result;
    });
  const App = {};
  for (const name of )JS";
    s += names.dump();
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
  };
  Object.freeze(runtime);
  Object.defineProperty(window, ')JS";
    s += kEmitFunction;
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

std::string emit_script(const std::string& event, const std::string& args_json) {
    return std::string("window.") + kEmitFunction + " && window." + kEmitFunction + "(" + nlohmann::json(event).dump() +
           ", " + args_json + ");";
}

}  // namespace tv::host::shell
