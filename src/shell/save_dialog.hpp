#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace parlivo::shell {

// What the platform's save dialog offers: its title, the file name it suggests and the one file
// type it filters for (a name and an extension without the dot), and the label of the window it
// stays above (none when empty).
struct SaveDialogSpec {
    std::string title;
    std::string suggested_name;
    std::string type_name;
    std::string extension;
    std::string parent;
};

// The chosen file, nullopt when the user cancelled, or why no dialog could be shown.
using SaveDialogResult = std::expected<std::optional<std::filesystem::path>, std::string>;

}  // namespace parlivo::shell
