#pragma once

// WebView2 for the page windows: one environment, a controller in each window, and what each
// view may do (stay on the app's origin, talk to the host, nothing else).

#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/win32/com_ptr.hpp"
#include "shell/win32/webview2_api.hpp"
#include "shell/win32/webview2_loader.hpp"
#include "shell/win32/window.hpp"

namespace parlivo::shell::win32 {

// Runs the UI thread's messages until `done` answers true; false on timeout or a quit request.
// WebView2 answers every creation step through those messages.
using PumpUntil = std::function<bool(const std::function<bool()>& done)>;

// Called for every message from the app's own page, with its text.
using PageMessage = std::function<void(std::string_view text)>;

std::expected<platform::ComPtr<ICoreWebView2Environment>, std::string> create_environment(
    const WebView2Loader& loader, const std::filesystem::path& user_data, const PumpUntil& pump);

struct WebViewRequest {
    HWND hwnd = nullptr;
    std::string label;
    std::string url;
    PageMessage on_message;
};

// Creates the web view of one window into `webview` and starts loading its page.
std::expected<void, std::string> attach_webview(
    const platform::ComPtr<ICoreWebView2Environment>& environment, const WebViewRequest& request,
    WebView& webview, const PumpUntil& pump);

}  // namespace parlivo::shell::win32
