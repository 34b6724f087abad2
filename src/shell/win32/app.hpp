#pragma once

// The Windows shell: Win32 windows, one WebView2 controller each (both from one environment, so
// they share the browser processes), a notification-area icon, and the thread's message loop as
// the UI thread.

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/com_ptr.hpp"
#include "platform/win32/handle.hpp"
#include "shell/desktop.hpp"
#include "shell/win32/shortcuts.hpp"
#include "shell/win32/tray.hpp"
#include "shell/win32/webview2_api.hpp"
#include "shell/win32/webview2_loader.hpp"
#include "shell/win32/window.hpp"

namespace parlivo::shell::win32 {

class Win32Shell final : public DesktopShell {
  public:
    // Every window is built at start, the hidden ones too.
    explicit Win32Shell(const ShellOptions& options)
        : DesktopShell(HiddenAtStart::BuiltAtOnce), m_options(options) {}
    Win32Shell(const Win32Shell&) = delete;
    Win32Shell& operator=(const Win32Shell&) = delete;
    ~Win32Shell() override;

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
    static LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

    std::expected<std::unique_ptr<PageWindow>, std::string> build_window(
        const WindowSpec& spec, WindowStart start, WindowObserver& observer) override;
    // The window procedure that reported the window gone still runs on it: freed after it returns.
    void retire_window(std::unique_ptr<PageWindow> window) override;

    TrayMenu* tray_menu() override { return m_tray.get(); }
    ShortcutKeys& shortcut_keys() override { return m_shortcuts; }
    SaveDialogResult show_save_dialog(PageWindow* parent, const SaveDialogSpec& spec) override;

    void run_tasks();
    void cleanup();
    // Runs the message loop until `done` answers true; false on timeout or a quit request.
    bool pump_until(const std::function<bool()>& done);

    ShellOptions m_options;
    HINSTANCE m_instance = GetModuleHandleW(nullptr);
    // Left last: everything below may hold COM objects.
    platform::ComApartment m_com;
    platform::WindowHandle m_message_window;
    platform::IconHandle m_icon_big;
    platform::IconHandle m_icon_small;
    // Keeps the library that made the environment loaded until the environment is gone.
    WebView2Loader m_loader;
    platform::ComPtr<ICoreWebView2Environment> m_environment;

    std::unique_ptr<Tray> m_tray;
    GlobalShortcuts m_shortcuts;

    std::mutex m_tasks_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_wake_pending = false;

    int m_exit_status = 0;
    bool m_quit_seen = false;
};

}  // namespace parlivo::shell::win32
