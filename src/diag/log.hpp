#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/identity.hpp"

namespace parlivo::diag {

// <app data folder>/logs/parlivo-desktop.log
std::optional<std::filesystem::path> log_file_path(const Identity& identity);

// Milliseconds since the Unix epoch, rounded down; 0 for a clock before 1970.
std::uint64_t unix_millis(std::chrono::system_clock::time_point now);

// "[" + time stamp + "] " + message + "\n"
std::string format_log_line(std::uint64_t millis, std::string_view message);

// Appends one line to the diagnostic log. Best effort: every failure drops the line silently.
// Each call opens, appends with a single write, and closes, so lines from other threads and
// other processes never interleave.
void write_log_line(const Identity& identity, std::string_view message);

}  // namespace parlivo::diag
