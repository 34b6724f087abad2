#pragma once

// Finds the installed WebView2 runtime and what creates environments on it: the official
// WebView2Loader.dll when it sits beside the program, otherwise the runtime's own client library,
// found through the runtime's registration.

#include <windows.h>

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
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

// A key where the runtime's updater records the folder of the installed version (the value
// "EBWebView"), read in one registry view.
struct ClientStateKey {
    HKEY root;
    REGSAM view;  // KEY_WOW64_32KEY or KEY_WOW64_64KEY
    std::wstring path;
};

// The runtime's client-state keys: per machine and per user, each in both registry views.
std::vector<ClientStateKey> client_state_keys();

// "120.0.2210.91" as four numbers; nothing for anything else.
using RuntimeVersion = std::array<unsigned, 4>;
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);

// The oldest runtime build whose interfaces cover everything the shell calls.
inline constexpr unsigned k_min_runtime_build = 864;

// The client library inside a runtime's version folder, for this program's processor.
std::filesystem::path client_library_path(const std::filesystem::path& version_folder);

// One installed runtime that this program can use.
struct InstalledRuntime {
    std::filesystem::path folder;  // the version folder, e.g. …\Application\120.0.2210.91
    RuntimeVersion version{};
    std::filesystem::path client_library;
};

// The usable runtimes registered under the keys, newest first: the folder's name is a version
// at least k_min_runtime_build, and the client library is there.
std::vector<InstalledRuntime> usable_runtimes(std::span<const ClientStateKey> keys);

// Starts creating an environment whose user data lives in the given folder.
using CreateEnvironment = std::function<HRESULT(
    PCWSTR user_data, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

class LoadedModule;

// What creates environments, and the library it comes from, kept loaded while this lives.
struct WebView2Loader {
    CreateEnvironment create_environment;
    std::shared_ptr<LoadedModule> module;
    std::string description;  // which loader, for the diagnostic log
};

// WebView2Loader.dll from the program's own folder (never from the search path).
std::optional<WebView2Loader> load_webview2_loader();

// The client library of one installed runtime and its environment-creation entry point.
std::expected<WebView2Loader, std::string> load_runtime_client(const InstalledRuntime& runtime);

// The official loader when it is beside the program, else the newest usable installed runtime.
// The error is a one-line description for the start-up failure message.
std::expected<WebView2Loader, std::string> prepare_webview2();

inline constexpr std::string_view k_runtime_missing =
    "the Microsoft Edge WebView2 Runtime is not installed";

}  // namespace parlivo::shell::win32
