// A page window's Win32 side without a web view: the click-through lock and the work area.

#include <gtest/gtest.h>

#include "shell/win32/window.hpp"

namespace parlivo::shell::win32 {
namespace {

// Creating a window takes an observer, but this test looks only at window styles, so the events
// are dropped.
class QuietObserver final : public WindowObserver {
  public:
    void on_window_event(std::string_view, WindowEvent&) override {}
    void on_page_message(std::string_view, std::string_view) override {}
    void on_window_destroyed(PageWindow&) override {}
};

TEST(Win32Window, ClickThroughIsLayeredAndTransparentAndGoesBackWhole) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The class is registered before the window is created, since Windows refuses to create a
    // window of an unknown class.
    const WNDCLASSEXW page_class = Win32Window::window_class(instance, nullptr, nullptr);
    RegisterClassExW(&page_class);
    // Declared before the window so that it is destroyed after it and outlives any event the
    // window still reports.
    QuietObserver observer;
    const WindowSpec spec{.label = "overlay",
                          .page = "index.html?overlay=1",
                          .title = "overlay",
                          .width = 480,
                          .height = 90,
                          .min_size = std::nullopt,
                          .visible = false,
                          .focused = false,
                          .resizable = true,
                          .decorations = false,
                          .transparent = true,
                          .always_on_top = true,
                          .skip_taskbar = true,
                          .shadow = false};
    auto window = Win32Window::create(spec, instance, observer);
    ASSERT_TRUE(window) << window.error();
    HWND hwnd = (*window)->hwnd();
    // The whole style is kept, not just the two bits, so the comparisons below also catch any
    // other bit that is lost or added on the way.
    const LONG_PTR before = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    constexpr LONG_PTR k_through = WS_EX_LAYERED | WS_EX_TRANSPARENT;
    // If either bit were set already, switching on would prove less, and switching off could not
    // both clear it and restore the old style.
    ASSERT_EQ(before & k_through, 0);

    (*window)->set_click_through(ClickThrough::On);
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_EXSTYLE), before | k_through);
    // Layered but fully drawn: a layered window without attributes would not show at all.
    BYTE alpha = 0;
    DWORD flags = 0;
    // This call succeeds only after the layered attributes have been set, so it fails if the style
    // was added alone.
    ASSERT_TRUE(GetLayeredWindowAttributes(hwnd, nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 255);
    // The alpha value applies only while this flag is set.
    EXPECT_EQ(flags & LWA_ALPHA, static_cast<DWORD>(LWA_ALPHA));

    (*window)->set_click_through(ClickThrough::Off);
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_EXSTYLE), before);
    // Before the object goes: the window procedure reads it until WM_DESTROY.
    DestroyWindow(hwnd);
}

// The point (0, 0) lies on the primary monitor. Positions and sizes are compared edge by edge,
// with equality allowed for a side without a taskbar. On a 1920 by 1080 monitor with a 40-pixel
// bar at the bottom, the lower edges compare as 0 + 1040 <= 0 + 1080.
TEST(Win32Monitors, TheWorkAreaLiesInsideItsMonitor) {
    auto monitor = monitor_info(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    ASSERT_TRUE(monitor);
    EXPECT_GT(monitor->work_size.width, 0);
    EXPECT_GT(monitor->work_size.height, 0);
    EXPECT_GE(monitor->work_position.x, monitor->position.x);
    EXPECT_GE(monitor->work_position.y, monitor->position.y);
    EXPECT_LE(monitor->work_position.x + monitor->work_size.width,
              monitor->position.x + monitor->size.width);
    EXPECT_LE(monitor->work_position.y + monitor->work_size.height,
              monitor->position.y + monitor->size.height);
}

}  // namespace
}  // namespace parlivo::shell::win32
