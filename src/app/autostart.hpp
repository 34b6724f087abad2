#pragma once

// Starting with the user's session: the per-user Run key on Windows, an XDG autostart entry on
// Linux. The state is always read back from the system, so a change made elsewhere (the
// system's own start-up settings) shows as it is.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/identity.hpp"

namespace parlivo::app {

// The argument the system's start-up entry passes: come up in the tray, main window hidden.
inline constexpr std::string_view k_autostart_flag = "--autostart";

// The command line the entry starts, or nullopt when there is no entry (or it is switched off).
std::expected<std::optional<std::string>, std::string> read_autostart(const Identity& identity);

// Writes the entry for the running executable with `--autostart`, replacing any earlier one.
std::expected<void, std::string> write_autostart(const Identity& identity);

// Removes the entry; no entry is not an error.
std::expected<void, std::string> remove_autostart(const Identity& identity);

// The command line write_autostart stores for the running executable.
std::expected<std::string, std::string> autostart_command_line();

}  // namespace parlivo::app
