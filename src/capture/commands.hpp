#pragma once

#include "shell/app.hpp"
#include "shell/command.hpp"

namespace parlivo::capture {

// Registers the idle CaptureState with the application. Call once at start-up, before any
// command can run.
void manage_capture_state(App& app);

// capture_supported, start_system_audio, stop_system_audio.
void register_capture_commands(shell::CommandTable& table);

}  // namespace parlivo::capture
