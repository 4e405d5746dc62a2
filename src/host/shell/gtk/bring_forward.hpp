#pragma once
// Bringing the main window back from minimised and to the front.
#include <gtk/gtk.h>

namespace tv::host::shell {

// Main thread only.
void bring_forward(GtkWindow* window);

}  // namespace tv::host::shell
