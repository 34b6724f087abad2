/*
 * Runs GTK's native file chooser in save mode and turns its outcome into one of three results: a
 * path, an empty optional when the user backs out, or an error text when the choice has no local
 * path. The call blocks until the dialog closes.
 */
#include "shell/gtk/save_dialog.hpp"

#include "platform/gtk/gobject.hpp"

namespace parlivo::shell::gtk {

SaveDialogResult run_save_dialog(GtkWindow* parent, const SaveDialogSpec& spec) {
    auto dialog = platform::GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        spec.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    // The chooser itself asks before an existing file is picked, so an accepted path may already
    // exist.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, spec.suggested_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, spec.type_name.c_str());
    // The extension comes without its dot: "png" gives the pattern "*.png".
    gtk_file_filter_add_pattern(filter, ("*." + spec.extension).c_str());
    // The chooser takes the floating reference.
    gtk_file_chooser_add_filter(chooser, filter);

    // Runs a nested main loop, so other GTK callbacks can fire before this returns.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) {
        return std::nullopt;
    }
    const platform::GCharPtr name(gtk_file_chooser_get_filename(chooser));
    if (!name) {
        return std::unexpected(std::string("the chosen place is not a local file"));
    }
    return std::filesystem::path(name.get());
}

}  // namespace parlivo::shell::gtk
