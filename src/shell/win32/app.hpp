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

class Win32Shell final : public DesktopShell, private WindowOwner {
  public:
    explicit Win32Shell(const ShellOptions& options) : m_options(options) {}
    Win32Shell(const Win32Shell&) = delete;
    Win32Shell& operator=(const Win32Shell&) = delete;
    ~Win32Shell() override;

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
    static LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

    void window_event(Win32Window& window, WindowEvent& event) override;
    void window_destroyed(Win32Window& window) override;

    void run_tasks();
    void cleanup();
    // Runs the message loop until `done` answers true; false on timeout or a quit request.
    bool pump_until(const std::function<bool()>& done);
    Win32Window* find(std::string_view label) const;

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

    std::vector<std::unique_ptr<Win32Window>> m_windows;
    PageMessageHandler m_page_handler;
    WindowEventHook m_window_hook;
    std::unique_ptr<Tray> m_tray;
    GlobalShortcuts m_shortcuts;

    std::mutex m_tasks_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_wake_pending = false;

    int m_exit_status = 0;
    bool m_quit_seen = false;
};

}  // namespace parlivo::shell::win32
