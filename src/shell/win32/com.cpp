#include "shell/win32/com.hpp"

#include <cstdio>

namespace parlivo::shell::win32 {

std::string describe_hresult(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = code;
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length > 0 && message) {
        std::string described = to_utf8(std::wstring_view(message, length));
        while (!described.empty() && (described.back() == '\n' || described.back() == '\r' ||
                                      described.back() == ' ' || described.back() == '.')) {
            described.pop_back();
        }
        if (!described.empty()) {
            text += " (" + described + ")";
        }
    }
    LocalFree(message);
    return text;
}

}  // namespace parlivo::shell::win32
