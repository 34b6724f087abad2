/*
 * Decodes the embedded PNG icons on the first request and hands the same decoded set to each
 * window that asks. It also wraps raw RGBA pixels as a pixbuf for callers that have pixels rather
 * than a PNG.
 */
#include "shell/gtk/icons.hpp"

#include <vector>

#include "shell/embedded_icons.hpp"

namespace parlivo::shell::gtk {

using platform::GBytesPtr;
using platform::GListPtr;
using platform::GObjectPtr;

namespace {

// Decoded once; the icons live as long as the process.
const std::vector<GObjectPtr<GdkPixbuf>>& window_icons() {
    // The static initialiser runs on the first call only; later calls return the same list.
    static const std::vector<GObjectPtr<GdkPixbuf>> icons = [] {
        std::vector<GObjectPtr<GdkPixbuf>> list;
        for (auto png : {embedded::icon_16_png(), embedded::icon_32_png(), embedded::icon_128_png(),
                         embedded::icon_256_png()}) {
            const auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
                png.data(), static_cast<gssize>(png.size()), nullptr));
            // A PNG that fails to decode is left out, so the list can be shorter than four, or
            // empty.
            if (auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
                    gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr))) {
                list.push_back(std::move(pixbuf));
            }
        }
        return list;
    }();
    return icons;
}

}  // namespace

void set_window_icons(GtkWindow* window) {
    // A null GList is GLib's empty list, so if no icon decoded, the check below skips the GTK
    // call.
    GList* links = nullptr;
    for (const auto& icon : window_icons()) {
        links = g_list_append(links, icon.get());
    }
    // GTK copies the list and takes its own references to the icons.
    const GListPtr list(links);
    if (list) {
        gtk_window_set_icon_list(window, list.get());
    }
}

GObjectPtr<GdkPixbuf> pixbuf_from_rgba(std::span<const std::uint8_t> rgba, int size) {
    // g_bytes_new copies the pixels, so the caller's span may go away afterwards. Rows are packed
    // without padding: size 16 means 64 bytes a row and 1024 bytes in all.
    const GBytesPtr bytes(g_bytes_new(rgba.data(), rgba.size()));
    return GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4));
}

}  // namespace parlivo::shell::gtk
