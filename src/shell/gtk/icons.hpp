#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <span>

#include "platform/gtk/gobject.hpp"

namespace parlivo::shell::gtk {

// Gives a window the application's icons in every size, for window managers and task switchers.
void set_window_icons(GtkWindow* window);

// A square image from RGBA pixels, 4 bytes a pixel; the pixbuf keeps its own copy.
platform::GObjectPtr<GdkPixbuf> pixbuf_from_rgba(std::span<const std::uint8_t> rgba, int size);

}  // namespace parlivo::shell::gtk
