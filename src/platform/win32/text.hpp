#pragma once

// UTF-8 (ours) and UTF-16 (the system's) text.

#include <optional>
#include <string>
#include <string_view>

namespace parlivo::platform {

// Invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view text);
// Nothing when the text is not valid UTF-8.
std::optional<std::wstring> to_wide_exact(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

}  // namespace parlivo::platform
