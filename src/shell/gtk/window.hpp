#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/gobject.hpp"
#include "shell/desktop.hpp"
#include "shell/gtk/webview.hpp"
#include "shell/window.hpp"

namespace parlivo::shell::gtk {

// A resize edge of a frameless window and its cursor.
struct EdgeLook;

// A monitor as the pages see it, in physical pixels; nothing for a missing monitor.
std::optional<MonitorInfo> monitor_info(GdkMonitor* monitor, double scale);

// One GTK toplevel window with the web view of its page. Ending this object destroys the
// window unless GTK is already destroying it.
class GtkShellWindow final : public PageWindow {
  public:
    // A window set up as its WindowSpec says, still without its page and not yet shown.
    static std::expected<std::unique_ptr<GtkShellWindow>, std::string> create(
        const WindowSpec& spec, WindowObserver& observer);
    ~GtkShellWindow() override;
    GtkShellWindow(const GtkShellWindow&) = delete;
    GtkShellWindow& operator=(const GtkShellWindow&) = delete;

    // Where the page's bridge messages go: to the observer, with this window's label.
    PageTextSink page_messages();
    // Puts the page's view into the window and starts reporting the window's events.
    void attach(std::unique_ptr<PageView> page);
    // Shows the window as its WindowSpec asks, or only realizes a hidden one.
    void present_initially(const WindowSpec& spec);
    // For a window in the taskbar while no tray icon shows: hiding minimises it instead, and a
    // hidden one is shown minimised, so the user can always get back to it.
    void keep_reachable();

    const std::string& label() const override { return m_label; }
    bool send_to_page(const std::string& message) override;
    PageView* page() const { return m_page.get(); }
    // The toplevel, for a dialog that must stay above this window.
    GtkWindow* toplevel() const { return gtk_window(); }

    void show() override;
    void hide() override;
    void focus() override;
    void minimize() override;
    void unminimize() override;
    void toggle_maximize() override;
    void close() override;
    void center() override;
    std::expected<void, std::string> start_dragging() override;
    void set_position(Point position) override;
    void set_size(Size size) override;
    void set_decorations(bool decorated) override;
    void set_always_on_top(bool on_top) override;
    void set_click_through(ClickThrough click_through) override;
    void toggle_devtools() override;

    std::expected<Point, std::string> outer_position() const override;
    std::expected<Point, std::string> inner_position() const override;
    std::expected<Size, std::string> outer_size() const override;
    std::expected<Size, std::string> inner_size() const override;
    double scale_factor() const override;
    std::optional<MonitorInfo> current_monitor() const override;
    bool is_visible() const override;
    bool is_minimized() const override { return m_minimized; }
    bool is_maximized() const override { return m_maximized; }
    bool is_focused() const override;
    bool is_decorated() const override;
    bool is_resizable() const override;
    bool is_always_on_top() const override { return m_always_on_top; }
    std::string title() const override;

  private:
    GtkShellWindow(std::string label, GtkWidget* window, WindowObserver& observer);
    GtkWindow* gtk_window() const { return GTK_WINDOW(m_window.get()); }
    // The resize edge under a point of the page (its own coordinates) and how it looks, while
    // the window is resized from its edges.
    std::optional<EdgeLook> edge_under(GtkWidget* page, double x, double y) const;

    std::string m_label;
    platform::GObjectPtr<GtkWidget> m_window;
    WindowObserver& m_observer;
    std::unique_ptr<PageView> m_page;
    bool m_minimized = false;
    bool m_maximized = false;
    // GTK can set keep-above but not report it.
    bool m_always_on_top = false;
    // Where the window really is, in logical pixels, as the X server last reported it.
    std::optional<std::pair<int, int>> m_last_origin;
    std::vector<platform::SignalConnection> m_connections;
    const char* m_edge_cursor = nullptr;  // the resize cursor this window last set
    bool m_hide_minimises = false;
};

}  // namespace parlivo::shell::gtk
