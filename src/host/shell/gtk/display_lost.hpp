#pragma once
// The end of the desktop session can take the display away before any
// signal arrives; the toolkit would then end the process on the spot. This
// runs `last_words` first (on the main thread, inside the failing display
// call, with the toolkit unusable), then ends the process with status 0.
#include <functional>

namespace tv::host::shell {

// Main thread only; `last_words` must not touch the toolkit. An empty
// function removes the handler again.
void on_display_lost(std::function<void()> last_words);

}  // namespace tv::host::shell
