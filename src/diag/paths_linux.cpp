#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "diag/paths.hpp"

namespace parlivo::diag {

std::optional<std::filesystem::path> local_data_folder() {
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* entry = getpwuid(getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace parlivo::diag
