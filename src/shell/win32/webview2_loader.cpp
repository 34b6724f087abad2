#include "shell/win32/webview2_loader.hpp"

#include <filesystem>

#include "platform/win32/com_ptr.hpp"

namespace parlivo::shell::win32 {

namespace {

// The Evergreen runtime's client id in the updater's registry.
constexpr std::wstring_view k_runtime_client =
    L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::optional<std::wstring> read_pv(const RuntimeKey& key) {
    DWORD bytes = 0;
    if (RegGetValueW(key.root, key.path.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key.root, key.path.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, value.data(),
                     &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

std::filesystem::path program_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::vector<RuntimeKey> documented_runtime_keys() {
    return {
        {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node" + std::wstring(k_runtime_client)},
        {HKEY_LOCAL_MACHINE, L"SOFTWARE" + std::wstring(k_runtime_client)},
        {HKEY_CURRENT_USER, L"Software" + std::wstring(k_runtime_client)},
    };
}

bool is_installed_version(std::wstring_view pv) {
    return !pv.empty() && pv != L"0.0.0.0";
}

std::optional<std::wstring> find_installed_runtime(std::span<const RuntimeKey> keys) {
    for (const auto& key : keys) {
        if (auto pv = read_pv(key); pv && is_installed_version(*pv)) {
            return pv;
        }
    }
    return std::nullopt;
}

std::optional<WebView2Loader> load_webview2_loader() {
    const auto folder = program_folder();
    if (folder.empty()) {
        return std::nullopt;
    }
    const auto path = folder / L"WebView2Loader.dll";
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        return std::nullopt;
    }
    WebView2Loader loader;
    loader.create_environment =
        reinterpret_cast<webview2::CreateEnvironmentWithOptionsFn>(reinterpret_cast<void*>(
            GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    loader.available_version =
        reinterpret_cast<webview2::GetAvailableBrowserVersionStringFn>(reinterpret_cast<void*>(
            GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!loader.create_environment || !loader.available_version) {
        FreeLibrary(module);
        return std::nullopt;
    }
    // The module stays loaded for the life of the process.
    return loader;
}

std::expected<WebView2Loader, std::string> prepare_webview2() {
    auto loader = load_webview2_loader();
    if (loader) {
        // The loader's own lookup also honours the documented overrides (channels, policies).
        platform::CoTaskString version;
        if (FAILED(loader->available_version(nullptr, version.put())) || version.view().empty()) {
            return std::unexpected(std::string(k_runtime_missing));
        }
        return *loader;
    }
    const auto keys = documented_runtime_keys();
    if (!find_installed_runtime(keys)) {
        return std::unexpected(std::string(k_runtime_missing));
    }
    return std::unexpected(std::string("WebView2Loader.dll is missing from the program's folder"));
}

}  // namespace parlivo::shell::win32
