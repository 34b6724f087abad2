#pragma once

#include <filesystem>
#include <string_view>

namespace parlivo::diag {

// Opens for appending (creating it if needed, shared with every other reader and writer),
// writes `bytes` with one write call, closes. Failures are ignored.
void append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace parlivo::diag
