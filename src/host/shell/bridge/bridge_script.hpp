#pragma once
// The script the shell puts into the app's own top-level document: the bound
// object `window.go.main.App` (one promise-returning function per bound
// method) and the page runtime `window.runtime` (host events, the system
// browser, the window title). Calls carry a key that only this script knows,
// so a frame or a foreign document cannot use the message channel.
#include <string>
#include <string_view>
#include <vector>

namespace tv::host::shell {

inline constexpr const char* kBridgeHandler = "tessivane";
inline constexpr const char* kEmitFunction = "__tessivaneEmit";

// `methods`: bound method names; `key`: the per-run secret.
std::string bridge_script(const std::vector<std::string_view>& methods, const std::string& key);

// Script that delivers one host event to the page's listeners.
std::string emit_script(const std::string& event, const std::string& args_json);

}  // namespace tv::host::shell
