#include "host/shell/gtk/bring_forward.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace tv::host::shell {

void bring_forward(GtkWindow* window) {
    gtk_window_deiconify(window);
    guint32 when = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // Window managers that prevent focus stealing ignore a request without a
    // time, or with one older than the user's last action (the click on a
    // notification, say). The X server's time now is newer than both.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && GDK_IS_X11_WINDOW(gdk)) when = gdk_x11_get_server_time(gdk);
#endif
    gtk_window_present_with_time(window, when);
}

}  // namespace tv::host::shell
