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
class GtkShell final : public DesktopShell {
  public:
    explicit GtkShell(const ShellOptions& options)
        : DesktopShell(HiddenAtStart::BuiltLater), m_options(options) {}
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Opens the display and sets up the web context.
    std::expected<void, std::string> init();

    void post_to_ui(std::function<void()> task) override;
    void request_exit(int status) override;

    std::optional<MonitorInfo> primary_monitor() const override;
    std::vector<MonitorInfo> available_monitors() const override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    std::expected<void, std::string> reveal_item_in_dir(const std::string& path) override;

    std::expected<void, std::string> create_tray(TraySpec spec) override;
    int run() override;

  private:
    // A window built at once is realised at once; one built later is realised when first shown.
    std::expected<std::unique_ptr<PageWindow>, std::string> build_window(
        const WindowSpec& spec, WindowStart start, WindowObserver& observer) override;
    void schedule_later_windows(PageWindow& first) override;
    void arm_later_timer();
    void build_later_windows();

    TrayMenu* tray_menu() override { return m_tray.get(); }
    ShortcutKeys& shortcut_keys() override { return m_shortcuts; }
    SaveDialogResult show_save_dialog(PageWindow* parent, const SaveDialogSpec& spec) override;

    ShellOptions m_options;
    std::unique_ptr<WebViews> m_web_views;
    // Windows hidden at start wait until the first page has had time to show, or until something
    // asks for them; see schedule_later_windows.
    platform::SignalConnection m_first_load;
    bool m_first_page_loaded = false;
    guint m_later_timer = 0;
    std::unique_ptr<Tray> m_tray;
    GlobalShortcuts m_shortcuts;
    std::atomic<int> m_exit_status{0};
};

}  // namespace parlivo::shell::gtk
