#pragma once

#include <filesystem>
#include <optional>

#include "base/identity.hpp"

namespace parlivo::diag {

// The current user's folder for local application data: LocalAppData on Windows,
// $XDG_DATA_HOME (default ~/.local/share) elsewhere. Empty when it cannot be found.
std::optional<std::filesystem::path> local_data_folder();

// The application's own folder inside it (named after the identifier). Not created here.
std::optional<std::filesystem::path> app_data_folder(const Identity& identity);

}  // namespace parlivo::diag
