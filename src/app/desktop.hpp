#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "shell/app.hpp"
#include "shell/desktop.hpp"

namespace parlivo::app {

inline constexpr std::string_view k_main = "main";
inline constexpr std::string_view k_overlay = "overlay";

// The compiled-in window table; `main` is created first.
inline const std::array<shell::WindowSpec, 2> k_windows{{
    {.label = std::string(k_main),
     .page = "index.html",
     .title = "Parlivo · 语音识别＋翻译",
     .width = 960,
     .height = 680,
     .min_size = std::pair{720, 520},
     .visible = true,
     .focused = true,
     .resizable = true,
     .decorations = false,
     .transparent = true,
     .always_on_top = true,
     .skip_taskbar = false,
     .shadow = true},
    {.label = std::string(k_overlay),
     .page = "index.html?overlay=1",
     .title = "Parlivo字幕",
     .width = 1000,
     .height = 180,
     .min_size = std::pair{480, 90},
     .visible = false,
     .focused = false,
     .resizable = true,
     .decorations = false,
     .transparent = true,
     .always_on_top = true,
     .skip_taskbar = true,
     .shadow = false},
}};

inline constexpr std::string_view k_tray_tooltip = "Parlivo · 语音识别＋翻译";
inline constexpr std::string_view k_open_settings_id = "open-settings";
inline constexpr std::string_view k_quit_id = "quit";
// Shown only while the overlay lets the mouse through.
inline constexpr std::string_view k_unlock_overlay_id = "unlock-overlay";

// Hides the overlay, brings `main` back in front and asks the page to open its settings.
// Every failure inside is ignored.
void present_main_window(App& app);

// Called once the windows exist: main on top, then the tray menu and icon.
std::expected<void, std::string> setup_hook(App& app, shell::DesktopShell& shell);

// A close request of `main` or `overlay` only hides it; closing `main` also tells the pages,
// which bring the overlay back during a run. Everything else is left to the shell.
void window_event_hook(App& app, std::string_view label, shell::WindowEvent& event);

void on_tray_menu(App& app, std::string_view item_id);
void on_tray_event(App& app, const shell::TrayEvent& event);

enum class StartMode {
    Window,
    // Only the tray icon: the main window starts hidden (started with the user's session).
    Tray,
};

// The process entry's routine: builds the application and runs it until the user quits.
// Returns 101 when start-up fails; after a quit it ends the process itself.
int run(const shell::ShellOptions& options, StartMode start);

}  // namespace parlivo::app
