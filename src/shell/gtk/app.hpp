#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop.hpp"
#include "shell/gtk/shortcuts.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/webview.hpp"
#include "shell/gtk/window.hpp"

namespace parlivo::shell::gtk {

// The Linux shell: GTK 3 windows with WebKitGTK 4.1 web views, a tray icon, and the GLib main
// loop as the UI thread.
class GtkShell final : public DesktopShell, private WindowObserver {
  public:
    explicit GtkShell(const ShellOptions& options) : m_options(options) {}
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Opens the display and sets up the web context.
    std::expected<void, std::string> init();

    void post_to_ui(std::function<void()> task) override;
    bool send_to_page(std::string_view label, const std::string& message) override;
    std::vector<std::string> page_labels() const override;
    void request_exit(int status) override;

    std::expected<Window*, std::string> window(std::string_view label) override;
    std::vector<WindowSummary> list_windows() const override;
    std::optional<MonitorInfo> primary_monitor() const override;
    std::vector<MonitorInfo> available_monitors() const override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    std::expected<void, std::string> reveal_item_in_dir(const std::string& path) override;

    void set_page_message_handler(PageMessageHandler handler) override {
        m_page_handler = std::move(handler);
    }
    void set_window_event_hook(WindowEventHook hook) override { m_window_hook = std::move(hook); }
    std::expected<void, std::string> create_window(const WindowSpec& spec) override;
    std::expected<void, std::string> create_tray(TraySpec spec) override;
    void set_tray_item_shown(std::string_view item_id, TrayItemShown shown) override {
        if (m_tray) {
            m_tray->set_item_shown(item_id, shown);
        }
    }
    int run() override;
    std::vector<ShortcutResult> set_global_shortcuts(std::span<const GlobalShortcut> shortcuts,
                                                     ShortcutHandler on_pressed) override {
        return m_shortcuts.set(shortcuts, std::move(on_pressed));
    }
    SaveDialogResult choose_save_path(const SaveDialogSpec& spec) override;

  private:
    // A window hidden at start, built later: its spec with the texts it points to.
    struct LaterWindow {
        std::string label;
        std::string page;
        std::string title;
        WindowSpec spec;
    };

    GtkShellWindow* find(std::string_view label) const;
    // Whether a window is built and realised as soon as it is created: it is shown at start, or
    // it is the first. Every other window waits (schedule_later_windows) and is realised when
    // first shown.
    bool built_at_once(const WindowSpec& spec) const { return spec.visible || m_windows.empty(); }
    std::expected<GtkShellWindow*, std::string> build_window(const WindowSpec& spec);
    // Builds the waiting window with this label; null when none waits under it.
    std::expected<GtkShellWindow*, std::string> build_later_window(std::string_view label);
    // Builds every window still waiting.
    void build_later_windows();
    void schedule_later_windows(GtkShellWindow& first);
    void arm_later_timer();

    void on_window_event(std::string_view label, WindowEvent& event) override;
    void on_page_message(std::string_view label, std::string_view text) override;
    void on_window_destroyed(GtkShellWindow& window) override;

    ShellOptions m_options;
    PageMessageHandler m_page_handler;
    WindowEventHook m_window_hook;
    std::unique_ptr<WebViews> m_web_views;
    // In creation order; a destroyed window leaves the list and its page stops receiving messages.
    std::vector<std::unique_ptr<GtkShellWindow>> m_windows;
    // Windows hidden at start wait until the first page has had time to show, or until something
    // asks for them; see schedule_later_windows.
    std::vector<LaterWindow> m_later;
    platform::SignalConnection m_first_load;
    bool m_first_page_loaded = false;
    guint m_later_timer = 0;
    std::unique_ptr<Tray> m_tray;
    GlobalShortcuts m_shortcuts;
    std::atomic<int> m_exit_status{0};
};

}  // namespace parlivo::shell::gtk
