#pragma once

#include <expected>
#include <string>

namespace parlivo::shell::gtk {

// Opens a web or mail address in the user's default program.
std::expected<void, std::string> open_url(const std::string& url);

// Opens a folder, or the folder that holds a file, in the file manager.
std::expected<void, std::string> reveal_item_in_dir(const std::string& path);

}  // namespace parlivo::shell::gtk
