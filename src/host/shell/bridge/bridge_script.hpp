#pragma once
// The scripts the shell puts into the app's own top-level document, and only
// there. Two halves, in two script worlds:
//   - the channel, in a world of its own that no page script can enter: the
//     only holder of the message handler and of the per-run key. It takes
//     calls from the page as DOM events and gives the replies back the same
//     way. No frame and no foreign document has it, so whatever reaches the
//     host came from the top-level app document.
//   - the page's side, in the page's world: the bound object
//     `window.go.main.App` (one promise-returning function per bound method)
//     and the page runtime `window.runtime` (host events, the system browser,
//     the window title).
#include <string>
#include <string_view>
#include <vector>

namespace tv::host::shell {

inline constexpr const char* kBridgeHandler = "tessivane";
inline constexpr const char* kBridgeWorld = "tessivane-bridge";
inline constexpr const char* kEmitFunction = "__tessivaneEmit";
inline constexpr const char* kCallEvent = "tessivane-call";
inline constexpr const char* kReplyEvent = "tessivane-reply";

// The channel's half; `key`: the per-run secret.
std::string bridge_channel_script(const std::string& key);

// The page's half; `methods`: bound method names.
std::string bridge_page_script(const std::vector<std::string_view>& methods);

// Script that delivers one host event to the page's listeners.
std::string emit_script(const std::string& event, const std::string& args_json);

}  // namespace tv::host::shell
