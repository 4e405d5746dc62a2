#pragma once
// The file chooser's filters. A filter's patterns are written as on Windows
// ("*.jpg;*.png", "*.*" for every file), where names match whatever their
// letter case; GTK's patterns match letter for letter, and "*.*" only names
// with a dot. Each pattern is turned into one GTK reads the same way.
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "host/base/shell_api/shell.hpp"

namespace tv::host::shell {

// "*.jpg" -> "*.[jJ][pP][gG]"; "*.*" -> "*".
std::string gtk_glob(std::string_view pattern);

// A new filter (floating reference, as gtk_file_filter_new gives it).
GtkFileFilter* make_file_filter(const FileFilter& filter);

}  // namespace tv::host::shell
