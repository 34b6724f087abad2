#include "diag/log.hpp"

#include <system_error>

#include "diag/log_file.hpp"
#include "diag/paths.hpp"

namespace parlivo::diag {

std::optional<std::filesystem::path> log_file_path(const Identity& identity) {
    auto folder = app_data_folder(identity);
    if (!folder) {
        return std::nullopt;
    }
    return *folder / "logs" / "parlivo-desktop.log";
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point now) {
    const auto since = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch());
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

std::string format_log_line(std::uint64_t millis, std::string_view message) {
    std::string line = "[" + std::to_string(millis) + "] ";
    line.reserve(line.size() + message.size() + 1);
    line += message;
    line += '\n';
    return line;
}

void write_log_line(const Identity& identity, std::string_view message) {
    auto path = log_file_path(identity);
    if (!path) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error) {
        return;
    }
    append_to_file(*path, format_log_line(unix_millis(std::chrono::system_clock::now()), message));
}

}  // namespace parlivo::diag
