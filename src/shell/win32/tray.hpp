#pragma once

// The notification-area icon with its menu.

#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32/handle.hpp"
#include "shell/desktop.hpp"

namespace parlivo::shell::win32 {

class Tray final : public TrayMenu {
  public:
    // The class of the icon's hidden owner window.
    static WNDCLASSEXW window_class(HINSTANCE instance);
    static std::expected<std::unique_ptr<Tray>, std::string> create(HINSTANCE instance,
                                                                    TraySpec spec);

    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;
    ~Tray();

    // Takes the icon out of the notification area.
    void remove();

    void set_item_shown(std::string_view item_id, TrayItemShown shown) override;

  private:
    explicit Tray(TraySpec spec) : m_spec(std::move(spec)) {}

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    std::expected<void, std::string> build_menu();
    bool add_icon();
    void on_icon_message(LPARAM lparam);
    void show_menu();

    TraySpec m_spec;
    platform::WindowHandle m_window;
    platform::MenuHandle m_menu;
    platform::IconHandle m_icon;
    bool m_added = false;
    UINT m_taskbar_created = 0;
};

}  // namespace parlivo::shell::win32
