#pragma once

#include "shell/bridge.hpp"

namespace parlivo::app {

// Every host command the pages can call, by exact name.
shell::CommandTable command_table();

}  // namespace parlivo::app
