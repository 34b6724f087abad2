#pragma once

#include "capture/controller.hpp"
#include "shell/command.hpp"

namespace parlivo::capture {

// capture_supported, start_system_audio, stop_system_audio, over the process's one capture state,
// which must outlive the table.
void register_capture_commands(shell::CommandTable& table, CaptureState& state);

}  // namespace parlivo::capture
