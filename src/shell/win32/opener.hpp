#pragma once

// Hands addresses and files to the user's own programs.

#include <expected>
#include <string>
#include <string_view>

namespace parlivo::shell::win32 {

// Opens a web address in the user's browser, as a link the user followed; nothing on failure.
void open_in_browser(std::wstring_view uri);

// Opens an address (the caller has checked its scheme) in the user's default program.
std::expected<void, std::string> open_url(const std::string& url);

// Shows a file selected in its folder in Explorer, or a folder itself.
std::expected<void, std::string> reveal_item_in_dir(const std::string& path);

}  // namespace parlivo::shell::win32
