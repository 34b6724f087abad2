#pragma once

// The two file operations a transcript needs beyond reading: creating a file that no other run
// can be writing, and appending one line with one write.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace parlivo::transcript {

enum class Created { Yes, AlreadyExists };

// Creates `path` only if nothing exists there yet and writes `bytes` into it with one write.
// AlreadyExists when another file (another run's) holds the name.
std::expected<Created, std::string> create_new_file(const std::filesystem::path& path,
                                                    std::string_view bytes);

// Appends `bytes` to an existing file with one write, so a crash leaves at most this write
// incomplete and everything before it intact.
std::expected<void, std::string> append_to_existing(const std::filesystem::path& path,
                                                    std::string_view bytes);

}  // namespace parlivo::transcript
