#pragma once

// Finds the installed WebView2 runtime and the loader that creates environments on it.

#include <windows.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/win32/webview2_api.hpp"

namespace parlivo::shell::win32 {

// A registry key where an installed runtime records its version in the value "pv".
struct RuntimeKey {
    HKEY root;
    std::wstring path;
};

// The keys that Microsoft's distribution guide names for detecting the Evergreen runtime:
// per machine (32-bit view on 64-bit Windows, then the native view) and per user.
std::vector<RuntimeKey> documented_runtime_keys();

// A "pv" value that means installed: present, not empty and not "0.0.0.0".
bool is_installed_version(std::wstring_view pv);

// The first installed version found under the keys, in order.
std::optional<std::wstring> find_installed_runtime(std::span<const RuntimeKey> keys);

// The two exports of WebView2Loader.dll that the shell uses.
struct WebView2Loader {
    webview2::CreateEnvironmentWithOptionsFn create_environment = nullptr;
    webview2::GetAvailableBrowserVersionStringFn available_version = nullptr;
};

// Loads WebView2Loader.dll from the program's own folder (never from the search path).
std::optional<WebView2Loader> load_webview2_loader();

// Checks that a runtime is installed and that the loader is at hand. The error is a one-line
// description for the start-up failure message.
std::expected<WebView2Loader, std::string> prepare_webview2();

inline constexpr std::string_view k_runtime_missing =
    "the Microsoft Edge WebView2 Runtime is not installed";

}  // namespace parlivo::shell::win32
