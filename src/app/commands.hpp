#pragma once

#include "shell/bridge.hpp"

namespace parlivo::app {

// Every host command the pages can call, by exact name.
shell::CommandTable command_table();

// Registers the host's managed state (idle capture state) before any command can run.
void register_managed_state(App& app);

}  // namespace parlivo::app
