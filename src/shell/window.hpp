#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::shell {

// Positions and sizes of windows and monitors are physical pixels, as the pages see them.
struct Point {
    double x = 0;
    double y = 0;
};

struct Size {
    double width = 0;
    double height = 0;
};

struct MonitorInfo {
    std::string name;
    Point position;
    Size size;
    double scale_factor = 1;
    // The part of the monitor that windows may use: without the taskbar or panels.
    Point work_position;
    Size work_size;
};

// Whether a window takes the mouse or lets every click, wheel and hover through to what lies
// below it.
enum class ClickThrough { Off, On };

struct WindowSummary {
    std::string label;
    bool visible = false;
};

// One window with its web view, as a platform backend implements it. The shell core decodes
// and checks every argument before a call arrives here (finite numbers, positive sizes, both
// clamped to a monitor's work area), so an implementation only does the platform call. UI
// thread only.
class Window {
  public:
    virtual ~Window() = default;

    virtual void show() = 0;
    virtual void hide() = 0;
    // Brings the window to the front with the keyboard focus.
    virtual void focus() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void toggle_maximize() = 0;
    // Like the user's close: the window-event hook decides whether the window goes.
    virtual void close() = 0;
    // Centres the window on its monitor's work area.
    virtual void center() = 0;
    // Starts the system's move loop as if the pointer had pressed a title bar.
    virtual std::expected<void, std::string> start_dragging() = 0;
    virtual void set_position(Point position) = 0;
    virtual void set_size(Size size) = 0;
    virtual void set_decorations(bool decorated) = 0;
    virtual void set_always_on_top(bool on_top) = 0;
    virtual void set_click_through(ClickThrough click_through) = 0;
    virtual void toggle_devtools() = 0;

    virtual std::expected<Point, std::string> outer_position() const = 0;
    virtual std::expected<Point, std::string> inner_position() const = 0;
    virtual std::expected<Size, std::string> outer_size() const = 0;
    virtual std::expected<Size, std::string> inner_size() const = 0;
    virtual double scale_factor() const = 0;
    virtual std::optional<MonitorInfo> current_monitor() const = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_decorated() const = 0;
    virtual bool is_resizable() const = 0;
    virtual bool is_always_on_top() const = 0;
    virtual std::string title() const = 0;
};

// What a backend offers beyond single windows: the window registry, monitors and the URL opener.
// UI thread only.
class Windows {
  public:
    virtual ~Windows() = default;

    // The window with this label, or the text that says why there is none.
    virtual std::expected<Window*, std::string> window(std::string_view label) = 0;
    virtual std::vector<WindowSummary> list_windows() const = 0;
    virtual std::optional<MonitorInfo> primary_monitor() const = 0;
    virtual std::vector<MonitorInfo> available_monitors() const = 0;

    // Opens an http, https or mailto address in the user's default program. The core has
    // already checked the scheme.
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
    // Shows a file's folder (or a folder itself) in the file manager. The core has already
    // checked that the path is absolute.
    virtual std::expected<void, std::string> reveal_item_in_dir(const std::string& path) = 0;
};

}  // namespace parlivo::shell
