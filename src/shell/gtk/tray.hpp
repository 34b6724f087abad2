#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/gobject.hpp"
#include "shell/desktop.hpp"

namespace parlivo::shell::gtk {

// The tray icon and its menu: a GtkStatusIcon where an XEmbed tray manager runs, else a
// StatusNotifier item through libayatana-appindicator.
class Tray final : public TrayMenu {
  public:
    static std::expected<std::unique_ptr<Tray>, std::string> create(TraySpec spec);
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;
    // Whether the icon shows anywhere: an XEmbed tray manager or a StatusNotifier host runs.
    bool reachable() const { return m_reachable; }

    void set_item_shown(std::string_view item_id, TrayItemShown shown) override;

  private:
    explicit Tray(TraySpec spec) : m_spec(std::move(spec)) {}
    std::expected<void, std::string> create_menu();
    std::expected<void, std::string> create_status_icon(GdkPixbuf* pixbuf);
    std::expected<void, std::string> create_indicator(GdkPixbuf* pixbuf);
    static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);

    TraySpec m_spec;
    platform::GObjectPtr<GtkWidget> m_menu;
    platform::GObjectPtr<GtkStatusIcon> m_status_icon;
    platform::GObjectPtr<AppIndicator> m_indicator;
    std::vector<platform::SignalConnection> m_connections;
    bool m_reachable = false;
    // Each menu item's id and widget; the menu owns the widgets.
    std::vector<std::pair<std::string, GtkWidget*>> m_entries;
};

}  // namespace parlivo::shell::gtk
