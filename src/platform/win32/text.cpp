#include "platform/win32/text.hpp"

#include <windows.h>

namespace parlivo::platform {

namespace {

std::optional<std::wstring> convert(std::string_view text, DWORD flags) {
    if (text.empty()) {
        return std::wstring();
    }
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, flags, text.data(), length, nullptr, 0);
    if (size <= 0) {
        return std::nullopt;
    }
    std::wstring out(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, flags, text.data(), length, out.data(), size) != size) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
    return convert(text, 0).value_or(std::wstring());
}

std::optional<std::wstring> to_wide_exact(std::string_view text) {
    return convert(text, MB_ERR_INVALID_CHARS);
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace parlivo::platform
