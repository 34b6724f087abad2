#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.hpp"
#include "shell/resources.hpp"

namespace parlivo::shell {

// One window of the compiled-in window table. Sizes are logical pixels.
struct WindowSpec {
    std::string_view label;
    std::string_view page;  // path and query under the app's origin, e.g. "index.html?overlay=1"
    std::string_view title;
    int width = 0;
    int height = 0;
    std::optional<std::pair<int, int>> min_size;
    bool visible = true;
    bool focused = true;
    bool resizable = true;
    bool decorations = false;
    bool transparent = true;
    bool always_on_top = true;
    bool skip_taskbar = false;
    bool shadow = true;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

struct TrayMenuItem {
    std::string_view id;
    std::string_view text;
    TrayItemShown shown = TrayItemShown::Yes;
};

struct TraySpec {
    std::string_view tooltip;
    std::vector<TrayMenuItem> items;
    bool menu_on_left_click = false;
    // Square RGBA image, 4 bytes a pixel; empty for a tray icon without an image.
    std::span<const std::uint8_t> icon_rgba;
    int icon_size = 0;
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(const TrayEvent&)> on_event;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

struct WindowEvent {
    WindowEventKind kind;
    bool prevent_default = false;  // for CloseRequested: keep the window
};

using WindowEventHook = std::function<void(std::string_view label, WindowEvent& event)>;
using PageMessageHandler = std::function<void(std::string_view label, std::string_view text)>;

struct ShellOptions {
    // Test builds only: let WebDriver drive the web views.
    bool automation = false;
};

// A windowing backend (GTK on Linux, Win32 on Windows): windows with web views, tray, event loop.
// The host drives its own windows through the typed Window interface, which also offers what the
// pages may not do (always on top, unminimize).
class DesktopShell : public Backend {
  public:
    // Called on the UI thread for every message from a page of the app's own origin.
    virtual void set_page_message_handler(PageMessageHandler handler) = 0;
    virtual void set_window_event_hook(WindowEventHook hook) = 0;
    virtual std::expected<void, std::string> create_window(const WindowSpec& spec) = 0;
    virtual std::expected<void, std::string> create_tray(TraySpec spec) = 0;
    // Runs the event loop until an exit is requested; returns the exit status.
    virtual int run() = 0;
};

// Creates the platform's shell; fails with a description (e.g. no display).
std::expected<std::unique_ptr<DesktopShell>, std::string> make_desktop_shell(
    const ShellOptions& options);

// Shows a start-up failure where a user sees it, and waits until it is dismissed: a message box
// (on Linux only where a display can be opened). Set PARLIVO_NO_ERROR_BOX in the environment
// (tests) to skip the box.
void show_fatal_message(std::string_view title, std::string_view text);
inline constexpr const char* k_no_error_box_variable = "PARLIVO_NO_ERROR_BOX";

}  // namespace parlivo::shell
