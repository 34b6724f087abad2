#pragma once

#include <gtk/gtk.h>

#include "shell/save_dialog.hpp"

namespace parlivo::shell::gtk {

// The GTK file chooser in save mode, modal over `parent` (may be null).
SaveDialogResult run_save_dialog(GtkWindow* parent, const SaveDialogSpec& spec);

}  // namespace parlivo::shell::gtk
