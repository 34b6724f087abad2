#include <windows.h>

#include <string>

#include "platform/win32/text.hpp"
#include "service/url.hpp"

namespace parlivo::service {

std::optional<std::string> idna_to_ascii(std::string_view domain) {
    const auto converted = platform::to_wide_exact(domain);
    if (!converted) {
        return std::nullopt;
    }
    const std::wstring& wide = *converted;
    const int size = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0);
    if (size <= 0) {
        return std::nullopt;
    }
    std::wstring output(static_cast<std::size_t>(size), L'\0');
    if (IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), output.data(), size) != size) {
        return std::nullopt;
    }
    std::string ascii;
    for (wchar_t c : output) {
        if (c >= 0x80) {
            return std::nullopt;
        }
        ascii.push_back(static_cast<char>(c));
    }
    return ascii;
}

}  // namespace parlivo::service
