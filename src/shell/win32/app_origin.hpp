#pragma once

// The app's own origin on Windows and what the shell answers for requests to it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace parlivo::shell::win32 {

// WebView2 serves custom schemes only with extra registration, so the page lives under a host
// name of the reserved .localhost domain, which never leaves the machine; every request to it is
// answered from the compiled-in resources.
inline constexpr std::string_view k_app_origin_win32 = "https://parlivo.localhost";

// An address on the app's origin (the origin itself followed by "/").
bool is_app_url(std::wstring_view uri);
// An address the user's browser should open.
bool is_web_url(std::wstring_view uri);

// The address a window's page is loaded from ("index.html?overlay=1" → https://…/index.html?…).
std::string page_url(std::string_view page);

// The reply to a request for an address on the app's origin.
struct ResourceReply {
    int status = 404;
    std::wstring reason = L"Not Found";
    std::wstring headers = L"Content-Type: text/plain";
    std::span<const std::uint8_t> body;  // the file's bytes for a 200, empty otherwise
};
ResourceReply resource_reply(std::string_view url);

// The script every document runs first: it tells the page its window's label.
std::string label_script(std::string_view label);

}  // namespace parlivo::shell::win32
