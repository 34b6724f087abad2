#include <windows.h>

#include <string>

#include "service/text.hpp"
#include "service/url.hpp"

namespace parlivo::service {

std::optional<std::string> idna_to_ascii(std::string_view domain) {
    std::wstring wide;
    if (!for_each_utf16_unit(domain, [&](std::uint16_t unit) { wide.push_back(unit); })) {
        return std::nullopt;
    }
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
