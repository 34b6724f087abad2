#pragma once

// One page window: a Win32 window that hosts one WebView2 controller.

#include <windows.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/win32/com_ptr.hpp"
#include "shell/desktop.hpp"
#include "shell/win32/webview2_api.hpp"
#include "shell/window.hpp"

namespace parlivo::shell::win32 {

// A window's web view: the controller places it in the window, the view runs the page.
struct WebView {
    platform::ComPtr<ICoreWebView2Controller> controller;
    platform::ComPtr<ICoreWebView2> view;
};

// The object behind a window: stored from CreateWindowExW's last argument when the window is
// made, null before that and after it is forgotten.
template <class T>
T* window_object(HWND hwnd, UINT msg, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

UINT window_dpi(HWND hwnd);
// Logical pixels to physical ones at this DPI.
int scale(int logical, UINT dpi);
std::optional<MonitorInfo> monitor_info(HMONITOR monitor);

class Win32Window final : public PageWindow {
  public:
    // The class every page window is made from.
    static WNDCLASSEXW window_class(HINSTANCE instance, HICON icon_big, HICON icon_small);
    // The native window, not shown yet, sized for its monitor's scale.
    static std::expected<std::unique_ptr<Win32Window>, std::string> create(
        const WindowSpec& spec, HINSTANCE instance, WindowObserver& observer);

    const std::string& label() const override { return m_label; }
    bool send_to_page(const std::string& message) override;
    HWND hwnd() const { return m_hwnd; }
    // Filled while the web view is attached; the window places and focuses it from then on.
    WebView& webview() { return m_webview; }
    // Closes the web view and lets go of it.
    void close_webview();
    // Puts the web view in the client area, leaving the resize band free while one applies.
    void place_webview();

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
    bool is_minimized() const override;
    bool is_maximized() const override;
    bool is_focused() const override;
    bool is_decorated() const override;
    bool is_resizable() const override;
    bool is_always_on_top() const override;
    std::string title() const override;

  private:
    Win32Window(const WindowSpec& spec, WindowObserver& observer);

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT msg, WPARAM wparam, LPARAM lparam);
    // Tells the observer; answers whether it prevented the default.
    bool fire(WindowEventKind kind);
    // The band's thickness in physical pixels while the window is resized from its edges (a
    // resizable frameless window that is not maximised), else 0.
    int resize_band() const;
    // What WM_NCHITTEST answers for a point in screen coordinates: a resize edge or nothing.
    std::optional<LRESULT> hit_test_edges(POINT screen) const;

    WindowObserver& m_observer;
    std::string m_label;
    HWND m_hwnd = nullptr;
    WebView m_webview;
    std::optional<std::pair<int, int>> m_min_size;  // logical pixels
    bool m_resizable = true;
    bool m_decorated = false;
    bool m_activate_on_show = true;
};

}  // namespace parlivo::shell::win32
