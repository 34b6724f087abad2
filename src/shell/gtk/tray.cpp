/*
 * Shows the tray icon and its menu by one of two routes. Tray::create builds the menu first, then
 * makes a GtkStatusIcon if an XEmbed tray manager is running, or else an AppIndicator that is
 * given the menu. With the status icon, clicks pass through on_button to the spec's on_event, and
 * on_button opens the menu; the indicator connects no click handler, so on_event is not called
 * there. Menu choices reach on_menu by either route.
 */
#include "shell/gtk/tray.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <filesystem>

#include "base/identity.hpp"
#include "diag/paths.hpp"
#include "shell/gtk/icons.hpp"

namespace parlivo::shell::gtk {

using platform::connect_signal;
using platform::GObjectPtr;

namespace {

// create_menu stores each entry's TrayMenuItem under this key, and the activate handler reads it
// back.
constexpr const char* k_item_key = "parlivo-item";

bool has_xembed_tray_manager() {
    GdkDisplay* display = gdk_display_get_default();
    // The Xlib calls below need an X11 display; on Wayland, or with no display at all, the answer
    // is false.
    if (!GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const int screen = DefaultScreen(xdisplay);
    // A tray manager announces itself by owning a selection named after its screen,
    // _NET_SYSTEM_TRAY_S0 for screen 0. No owner means no tray.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(xdisplay, name.c_str(), False);
    return XGetSelectionOwner(xdisplay, selection) != None;
}

// A StatusNotifier item shows only where a host has registered with the watcher.
bool has_status_notifier_host() {
    GError* raw_error = nullptr;
    GObjectPtr<GDBusConnection> bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    const platform::GErrorPtr error(raw_error);
    if (!bus) {
        return false;
    }
    // The call blocks, so the wait is capped at 2000 ms, and NO_AUTO_START keeps it from launching
    // a watcher just to be asked. A missing watcher, a timeout and a D-Bus error all give a null
    // reply, which counts as no host.
    GVariant* raw_reply = g_dbus_connection_call_sync(
        bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    if (!raw_reply) {
        return false;
    }
    const platform::FreePtr<GVariant, g_variant_unref> reply(raw_reply);
    GVariant* raw_value = nullptr;
    // Unpacking "v" returns a new reference to the inner value, so it needs its own owner beside
    // the reply.
    g_variant_get(reply.get(), "(v)", &raw_value);
    const platform::FreePtr<GVariant, g_variant_unref> value(raw_value);
    // A property can hold any type, so the type is checked before the boolean is read.
    return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
           g_variant_get_boolean(value.get());
}

TrayEvent tray_event_of(const GdkEventButton& event) {
    TrayEvent tray_event;
    // GDK sends a double-click as press, release, press, 2BUTTON_PRESS, release. That maps to
    // Click Down, Click Up, Click Down, DoubleClick Down, Click Up, so a handler sees plain clicks
    // as well. A triple press also maps to DoubleClick.
    tray_event.kind = event.type == GDK_2BUTTON_PRESS || event.type == GDK_3BUTTON_PRESS
                          ? TrayEvent::Kind::DoubleClick
                          : TrayEvent::Kind::Click;
    // Any button other than 1 and 3 is reported as Middle, including extra side buttons.
    tray_event.button = event.button == 1   ? MouseButton::Left
                        : event.button == 3 ? MouseButton::Right
                                            : MouseButton::Middle;
    tray_event.state = event.type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
    return tray_event;
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TraySpec spec) {
    // The signal handlers hold this object's raw address. It lives on the heap, so moving the
    // unique_ptr to the caller leaves that address valid.
    std::unique_ptr<Tray> tray(new Tray(std::move(spec)));
    // The menu has to exist before either icon, because create_indicator hands it over at once.
    if (auto menu = tray->create_menu(); !menu) {
        return std::unexpected(menu.error());
    }
    // Stays null when the spec has no pixels or no positive size; both creation functions accept
    // null.
    GObjectPtr<GdkPixbuf> pixbuf;
    if (!tray->m_spec.icon_rgba.empty() && tray->m_spec.icon_size > 0) {
        pixbuf = pixbuf_from_rgba(tray->m_spec.icon_rgba, tray->m_spec.icon_size);
    }
    const bool xembed = has_xembed_tray_manager();
    auto shown =
        xembed ? tray->create_status_icon(pixbuf.get()) : tray->create_indicator(pixbuf.get());
    if (!shown) {
        return std::unexpected(shown.error());
    }
    // A missing host is not an error: the tray is still returned, and m_reachable records whether
    // something was found that can show it.
    tray->m_reachable = xembed || has_status_notifier_host();
    return tray;
}

std::expected<void, std::string> Tray::create_menu() {
    // A new menu has a floating reference and no parent to claim it, so the tray sinks it and
    // becomes the owner.
    m_menu = GObjectPtr<GtkWidget>::ref_sink(gtk_menu_new());
    // The unary plus turns the lambda into a plain function pointer. It can capture nothing, so
    // the tray arrives through data.
    auto on_activate = +[](GtkMenuItem* entry, gpointer data) {
        auto* self = static_cast<Tray*>(data);
        const auto* item =
            static_cast<const TrayMenuItem*>(g_object_get_data(G_OBJECT(entry), k_item_key));
        if (self->m_spec.on_menu && item) {
            self->m_spec.on_menu(item->id);
        }
    };
    for (const auto& item : m_spec.items) {
        GtkWidget* entry = gtk_menu_item_new_with_label(std::string(item.text).c_str());
        if (!entry) {
            return std::unexpected("cannot create the menu item " + std::string(item.id));
        }
        // The TraySpec's items stay where they are for the tray's life.
        g_object_set_data(G_OBJECT(entry), k_item_key, const_cast<TrayMenuItem*>(&item));
        m_connections.push_back(connect_signal(entry, "activate", on_activate, this));
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu.get()), entry);
        // Hidden items are created and appended too, so set_item_shown can reveal them later
        // without rebuilding the menu.
        gtk_widget_set_visible(entry, item.shown == TrayItemShown::Yes);
        // The menu owns the entry once it is appended; this pointer is only for finding it by id.
        m_entries.emplace_back(std::string(item.id), entry);
    }
    return {};
}

void Tray::set_item_shown(std::string_view item_id, TrayItemShown shown) {
    // An unknown id changes nothing, and the loop does not stop at a match, so entries sharing an
    // id change together.
    for (const auto& [id, entry] : m_entries) {
        if (id == item_id) {
            gtk_widget_set_visible(entry, shown == TrayItemShown::Yes);
        }
    }
}

std::expected<void, std::string> Tray::create_status_icon(GdkPixbuf* pixbuf) {
    // GtkStatusIcon reports button presses and releases, so a left click can act on release and
    // the menu stays on the right button.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    m_status_icon = GObjectPtr<GtkStatusIcon>::adopt(
        pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new());
    if (!m_status_icon) {
        return std::unexpected(std::string("cannot create the tray icon"));
    }
    GtkStatusIcon* icon = m_status_icon.get();
    gtk_status_icon_set_tooltip_text(icon, std::string(m_spec.tooltip).c_str());
    gtk_status_icon_set_title(icon, std::string(k_identity.product_name).c_str());
    gtk_status_icon_set_name(icon, std::string(k_identity.identifier).c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    m_connections.push_back(connect_signal(icon, "button-press-event", on_button, this));
    // Press and release share one handler, which tells them apart by the event type.
    m_connections.push_back(connect_signal(icon, "button-release-event", on_button, this));
    return {};
}

gboolean Tray::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    // The event is reported before any menu opens. A right click gives Down on press, then Up on
    // release followed by the menu.
    if (self->m_spec.on_event) {
        self->m_spec.on_event(tray_event_of(*event));
    }
    const bool opens_menu =
        event->type == GDK_BUTTON_RELEASE &&
        (event->button == 3 || (event->button == 1 && self->m_spec.menu_on_left_click));
    if (opens_menu) {
        gtk_menu_popup_at_pointer(GTK_MENU(self->m_menu.get()), reinterpret_cast<GdkEvent*>(event));
    }
    // TRUE marks the event as handled, so GTK does not process it further.
    return TRUE;
}

std::expected<void, std::string> Tray::create_indicator(GdkPixbuf* pixbuf) {
    // Without an XEmbed tray, a StatusNotifier item: its host opens the menu on any click.
    auto folder = diag::app_data_folder(k_identity);
    std::string icon_path;
    // The indicator takes an icon name or file path, not pixels, so the pixbuf is written to the
    // app's data folder first.
    if (folder && pixbuf) {
        std::error_code error;
        // The error is not checked here because a folder that could not be made shows up as a
        // failed save below.
        std::filesystem::create_directories(*folder / "icons", error);
        icon_path = (*folder / "icons" / "tray-16.png").string();
        if (!gdk_pixbuf_save(pixbuf, icon_path.c_str(), "png", nullptr, nullptr)) {
            // A failed save only drops the path; the indicator is still created.
            icon_path.clear();
        }
    }
    m_indicator = GObjectPtr<AppIndicator>::adopt(app_indicator_new(
        std::string(k_identity.identifier).c_str(), icon_path.empty() ? "" : icon_path.c_str(),
        APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!m_indicator) {
        return std::unexpected(std::string("cannot create the tray icon"));
    }
    app_indicator_set_title(m_indicator.get(), std::string(m_spec.tooltip).c_str());
    // A new indicator starts out passive, which keeps it hidden until this call.
    app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(m_indicator.get(), GTK_MENU(m_menu.get()));
    return {};
}

}  // namespace parlivo::shell::gtk
