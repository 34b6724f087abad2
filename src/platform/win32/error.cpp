/*
 * Turns Win32 and HRESULT codes into UTF-8 text for people: system_message fetches the wording
 * from Windows and trims it, describe_hresult puts the hexadecimal code in front, and
 * describe_last_error feeds it the thread's last error, so it must run before another API call
 * replaces that value.
 */
#include "platform/win32/error.hpp"

#include <cstdio>
#include <string_view>

#include "platform/win32/text.hpp"

namespace parlivo::platform {

namespace {

void trim_end(std::string& text, std::string_view characters) {
    while (!text.empty() && characters.find(text.back()) != std::string_view::npos) {
        text.pop_back();
    }
}

}  // namespace

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the call allocates the text and stores its address through the cast
    // argument, so LocalFree must follow. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // since no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = to_utf8(std::wstring_view(buffer, length));
    }
    LocalFree(buffer);
    // System texts end with a line break.
    trim_end(text, "\r\n ");
    return text;
}

std::string describe_hresult(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string described = system_message(static_cast<DWORD>(hr));
    // The full stop goes too, because the text ends up inside parentheses.
    trim_end(described, "\r\n .");
    if (described.empty()) {
        return code;
    }
    return std::string(code) + " (" + described + ")";
}

std::string describe_last_error() {
    return describe_hresult(HRESULT_FROM_WIN32(GetLastError()));
}

}  // namespace parlivo::platform
