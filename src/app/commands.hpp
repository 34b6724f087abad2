#pragma once

#include <string>
#include <tuple>

#include "base/record.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"

namespace parlivo::app {

struct ClientLogArgs {
    std::string message;
    static constexpr std::tuple k_fields{field("message", &ClientLogArgs::message)};
};

// Every host command the pages can call, by exact name.
shell::CommandTable command_table();

// Registers the host's managed state (idle capture state) before any command can run.
void register_managed_state(App& app);

}  // namespace parlivo::app
