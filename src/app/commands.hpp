#pragma once

#include <array>
#include <string>
#include <tuple>

#include "base/record.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/shortcuts.hpp"

namespace parlivo::app {

struct ClientLogArgs {
    std::string message;
    static constexpr std::tuple k_fields{field("message", &ClientLogArgs::message)};
};

// `state` is "on" or "off": the switches of the settings panel.
struct SwitchArgs {
    std::string state;
    static constexpr std::tuple k_fields{field("state", &SwitchArgs::state)};
};

// The global shortcuts and the action each announces in `shortcut:pressed`. Held with Ctrl+Alt.
inline constexpr std::array<shell::GlobalShortcut, 2> k_shortcuts{{
    {.action = "toggle-recognition", .key = 'S'},
    {.action = "toggle-overlay", .key = 'H'},
}};

enum class OverlayLock { Unlocked, Locked };

// Makes the overlay let the mouse through (or take it again) and shows the tray's unlock item
// while it does.
void set_overlay_lock(App& app, OverlayLock lock);

// Every host command the pages can call, by exact name.
shell::CommandTable command_table();

// Registers the host's managed state (idle capture state) before any command can run.
void register_managed_state(App& app);

}  // namespace parlivo::app
