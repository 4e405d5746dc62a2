/*
 * Replaces Xlib's fatal I/O error handler with one that runs the stored function and exits, and
 * puts the earlier handler back when given an empty function.
 */
#include "host/shell/gtk/display_lost.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

namespace tv::host::shell {
namespace {

std::function<void()>& last_words_slot() {
    static std::function<void()> slot;
    return slot;
}

XIOErrorHandler toolkit_handler = nullptr;

int on_io_error(Display*) {
    if (auto words = std::move(last_words_slot())) words();
    ::_exit(0);
}

}  // namespace

void on_display_lost(std::function<void()> last_words) {
    last_words_slot() = std::move(last_words);
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    if (last_words_slot()) {
        XIOErrorHandler previous = XSetIOErrorHandler(on_io_error);
        // Registering twice returns our own handler as the previous one; saving that would lose
        // the toolkit's.
        if (previous != on_io_error) toolkit_handler = previous;
    } else if (toolkit_handler) {
        XSetIOErrorHandler(toolkit_handler);
    }
}

}  // namespace tv::host::shell
