#pragma once

#include <array>
#include <string>
#include <tuple>

#include "base/identity.hpp"
#include "base/record.hpp"
#include "capture/controller.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"
#include "shell/shortcuts.hpp"
#include "transcript/commands.hpp"

namespace parlivo::app {

struct ClientLogArgs {
    std::string message;
    static constexpr std::tuple k_fields{field("message", &ClientLogArgs::message)};
};

// The switches of the settings panel.
enum class Switch { On, Off };
constexpr std::array<Spelling<Switch>, 2> spellings(Switch) {
    return {{{Switch::On, "on"}, {Switch::Off, "off"}}};
}

struct SwitchArgs {
    Switch state;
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

// What the host's commands keep between calls. Made once at start-up, before the command table,
// and kept for as long as the table.
struct CommandState {
    explicit CommandState(const Identity& identity)
        : transcript_folder(transcript::transcript_folder(identity)) {}
    capture::CaptureState capture;
    const transcript::TranscriptFolder transcript_folder;
    transcript::OpenRuns transcript_runs;
};

// Every host command the pages can call, by exact name, over the host's state.
shell::CommandTable command_table(CommandState& state);

}  // namespace parlivo::app
