/*
 * Hands addresses and folders to the desktop's default handler through GIO. Both public functions
 * end in launch_default; a folder is first turned into a file URI. Failure comes back as text that
 * names what the caller asked for, not the converted URI.
 */
#include "shell/gtk/opener.hpp"

#include <gtk/gtk.h>

#include <filesystem>

#include "platform/gtk/gobject.hpp"
#include "shell/gtk/engine_env.hpp"

namespace parlivo::shell::gtk {

namespace {

// `what` is the address or path as the page gave it, for the error text.
std::expected<void, std::string> launch_default(const char* uri, const std::string& what) {
    // Without a default display, a plain GIO context stands in for GDK's.
    GdkDisplay* display = gdk_display_get_default();
    const auto context = platform::GObjectPtr<GAppLaunchContext>::adopt(
        display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                : g_app_launch_context_new());
    keep_engine_tuning_from(context.get());
    GError* raw = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri, context.get(), &raw);
    // Takes over the GError right after the call, so it is freed on both the success and the
    // failure path.
    const platform::GErrorPtr error(raw);
    if (!launched) {
        const std::string message = error ? error->message : "unknown error";
        return std::unexpected("cannot open " + what + ": " + message);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> open_url(const std::string& url) {
    return launch_default(url.c_str(), url);
}

std::expected<void, std::string> reveal_item_in_dir(const std::string& path) {
    const std::filesystem::path item(path);
    std::error_code error;
    // With the error_code overload a path that cannot be examined counts as not a directory
    // instead of throwing, so its parent is opened: /home/a/x.png opens /home/a.
    const auto folder = std::filesystem::is_directory(item, error) ? item : item.parent_path();
    const platform::GCharPtr folder_uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
    // g_filename_to_uri accepts only absolute paths, so a bare file name, whose parent is empty,
    // ends here.
    if (!folder_uri) {
        return std::unexpected("cannot reveal " + path);
    }
    return launch_default(folder_uri.get(), path);
}

}  // namespace parlivo::shell::gtk
