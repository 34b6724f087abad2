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
#include "shell/window_registry.hpp"

namespace parlivo::shell {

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

struct ShellOptions {
    // Test builds only: let WebDriver drive the web views.
    bool automation = false;
};

// A backend's tray icon, as the shell drives it.
class TrayMenu {
  public:
    virtual void set_item_shown(std::string_view item_id, TrayItemShown shown) = 0;

  protected:
    ~TrayMenu() = default;
};

// A windowing backend (GTK on Linux, Win32 on Windows): windows with web views, tray, event loop.
// The window registry, where page messages and window events go, and the tray's and shortcuts'
// calls are the same on every platform and live here; a backend builds the windows, the tray and
// the loop. The host drives its own windows through the typed Window interface, which also offers
// what the pages may not do (always on top, unminimize).
class DesktopShell : public Backend, protected WindowBuilder {
  public:
    bool send_to_page(std::string_view label, const std::string& message) final {
        return m_registry.send_to_page(label, message);
    }
    std::vector<std::string> page_labels() const final { return m_registry.page_labels(); }
    std::expected<Window*, std::string> window(std::string_view label) final;
    std::vector<WindowSummary> list_windows() const final { return m_registry.list(); }

    // Called on the UI thread for every message from a page of the app's own origin.
    void set_page_message_handler(PageMessageHandler handler) {
        m_registry.set_page_message_handler(std::move(handler));
    }
    void set_window_event_hook(WindowEventHook hook) {
        m_registry.set_window_event_hook(std::move(hook));
    }
    std::expected<void, std::string> create_window(WindowSpec spec) {
        return m_registry.create(std::move(spec));
    }

    void set_tray_item_shown(std::string_view item_id, TrayItemShown shown) final;
    std::vector<ShortcutResult> set_global_shortcuts(std::span<const GlobalShortcut> shortcuts,
                                                     ShortcutHandler on_pressed) final;
    // The dialog stays above the window the request names, when that window is built.
    SaveDialogResult choose_save_path(const SaveDialogSpec& spec) final;

    virtual std::expected<void, std::string> create_tray(TraySpec spec) = 0;
    // Runs the event loop until an exit is requested; returns the exit status.
    virtual int run() = 0;

  protected:
    explicit DesktopShell(HiddenAtStart hidden) : m_registry(*this, hidden) {}

    WindowRegistry& registry() { return m_registry; }
    // The tray once it is made (null before), and the global shortcuts.
    virtual TrayMenu* tray_menu() = 0;
    virtual ShortcutKeys& shortcut_keys() = 0;
    // The platform's modal save dialog over `parent` (null: over no window).
    virtual SaveDialogResult show_save_dialog(PageWindow* parent, const SaveDialogSpec& spec) = 0;

  private:
    WindowRegistry m_registry;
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
