/*
 * Finds a way to create WebView2 environments and returns it as a callable bundled with the
 * library that implements it. prepare_webview2 drives the search: load_webview2_loader tries the
 * DLL beside the program, and if that cannot be loaded, the path runs from registry keys to
 * version folders to a loaded client library. Both routes keep the module in a shared
 * LoadedModule, which must outlive calls through the function pointers taken from it. The
 * documented keys are read last and affect only the wording of the error.
 */
#include "shell/win32/webview2_loader.hpp"

#include <algorithm>

#include "platform/win32/com_ptr.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace parlivo::shell::win32 {

// A library loaded for the life of its last user. The runtime's client library may still run
// threads when we drop it; it is freed only when it says it can be.
class LoadedModule {
  public:
    // Takes over a handle the caller has already checked for null. Copying is deleted because two
    // owners would release the same load twice.
    explicit LoadedModule(HMODULE module) : m_module(module) {}
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    ~LoadedModule() {
        using CanUnload = HRESULT(STDAPICALLTYPE*)();
        const auto can_unload = reinterpret_cast<CanUnload>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "DllCanUnloadNow")));
        // A library without DllCanUnloadNow is freed at once. With it, any answer but S_OK leaves
        // the library mapped until the process ends, since nothing keeps the handle after this.
        if (!can_unload || can_unload() == S_OK) {
            FreeLibrary(m_module);
        }
    }
    template <class Fn>
    Fn entry(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    }

  private:
    HMODULE m_module;
};

namespace {

// The Evergreen runtime's client id in the updater's registry.
constexpr std::wstring_view k_runtime_client_id = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::wstring_view k_runtime_client =
    L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The client library's entry point: whether to join a browser process that already runs for the
// same user data, the kind of runtime (0: installed), the user data folder, the options and the
// completion handler.
using CreateInternalFn = HRESULT(STDAPICALLTYPE*)(
    bool check_running_instance, int runtime_kind, PCWSTR user_data, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
constexpr int k_installed_runtime = 0;

// Reads a string value in two calls, first its size and then its text. A missing key, a missing
// value and a value of another type come back as nothing; an empty string comes back as such, so
// callers test for it themselves.
std::optional<std::wstring> read_string(HKEY root, REGSAM view, const std::wstring& path,
                                        const wchar_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const platform::RegistryKey key(opened);
    DWORD bytes = 0;
    if (RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes < sizeof(wchar_t)) {
        return std::nullopt;
    }
    // The size is in bytes and counts the terminator: "1.2" takes 8 bytes, so the buffer gets 4
    // characters and the resize below cuts it to 3. If the value grows between the calls, the
    // second one fails and the result is nothing.
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

std::optional<std::wstring> read_pv(const RuntimeKey& key) {
    // No view flag is passed: the documented paths spell out WOW6432Node where the 32-bit keys are
    // meant.
    return read_string(key.root, 0, key.path, L"pv");
}

std::filesystem::path program_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // The call returns the length without the terminator when the path fits, and the full
        // buffer size when it was cut. Only a result below the size is complete; otherwise the
        // buffer doubles, from 260 to 520 to 1040, and the call is repeated.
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

std::string version_text(const RuntimeVersion& version) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
           std::to_string(version[2]) + "." + std::to_string(version[3]);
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

std::vector<ClientStateKey> client_state_keys() {
    const std::wstring path =
        L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + std::wstring(k_runtime_client_id);
    // The updater is a 32-bit program, so the 32-bit view comes first; a per-user install writes
    // under HKCU, which both views usually share.
    return {
        {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, path},
        {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, path},
        {HKEY_CURRENT_USER, KEY_WOW64_32KEY, path},
        {HKEY_CURRENT_USER, KEY_WOW64_64KEY, path},
    };
}

// Takes one number per round from the left, and the last round takes all that remains. For
// 120.0.2210.91 the rounds leave 0.2210.91, then 2210.91, then 91. With three numbers the third
// round finds no dot and fails; with five, the last round meets a dot where a digit must be.
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
    RuntimeVersion version{};
    for (size_t part = 0; part < version.size(); ++part) {
        const bool last = part + 1 == version.size();
        const size_t end = last ? text.size() : text.find(L'.');
        // An empty part is refused. Nine digits is the limit because 999999999 fits an unsigned,
        // while ten digits might not.
        if (end == std::wstring_view::npos || end == 0 || end > 9) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (wchar_t c : text.substr(0, end)) {
            if (c < L'0' || c > L'9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned>(c - L'0');
        }
        version[part] = value;
        text.remove_prefix(last ? end : end + 1);
    }
    return version;
}

// The choice follows the processor this program was compiled for, not the machine's, because a DLL
// has to match the process that loads it.
std::filesystem::path client_library_path(const std::filesystem::path& version_folder) {
#if defined(__aarch64__) || defined(_M_ARM64)
    constexpr const wchar_t* arch = L"arm64";
#elif defined(__x86_64__) || defined(_M_X64)
    constexpr const wchar_t* arch = L"x64";
#else
    constexpr const wchar_t* arch = L"x86";
#endif
    return version_folder / L"EBWebView" / arch / L"EmbeddedBrowserWebView.dll";
}

std::vector<InstalledRuntime> usable_runtimes(std::span<const ClientStateKey> keys) {
    std::vector<InstalledRuntime> found;
    for (const auto& key : keys) {
        auto folder_text = read_string(key.root, key.view, key.path, L"EBWebView");
        if (!folder_text || folder_text->empty()) {
            continue;
        }
        // The updater may write the folder with a trailing separator.
        while (folder_text->size() > 1 &&
               (folder_text->back() == L'\\' || folder_text->back() == L'/')) {
            // The filename of a path that ends in a separator is empty, and the version below
            // would then fail to parse.
            folder_text->pop_back();
        }
        const std::filesystem::path folder(*folder_text);
        const auto version = parse_runtime_version(folder.filename().wstring());
        if (!version || (*version)[2] < k_min_runtime_build) {
            continue;
        }
        auto library = client_library_path(folder);
        std::error_code error;
        if (!std::filesystem::is_regular_file(library, error)) {
            continue;
        }
        // Two registry views can show the same key, which would otherwise list and try one runtime
        // twice.
        const bool seen = std::any_of(found.begin(), found.end(), [&](const InstalledRuntime& r) {
            return r.client_library == library;
        });
        if (!seen) {
            found.push_back({folder, *version, std::move(library)});
        }
    }
    // Versions compare number by number, so 120 ranks above 99, which as text it would not. Equal
    // versions keep the order of the keys, which client_state_keys lists machine-wide first.
    std::stable_sort(
        found.begin(), found.end(),
        [](const InstalledRuntime& a, const InstalledRuntime& b) { return a.version > b.version; });
    return found;
}

// The result has three meanings: nothing when the DLL cannot be loaded or lacks an export, so the
// caller looks elsewhere; a loader with an empty create_environment when the DLL reports no
// runtime; otherwise a loader ready for use.
std::optional<WebView2Loader> load_webview2_loader() {
    const auto folder = program_folder();
    if (folder.empty()) {
        return std::nullopt;
    }
    const auto path = folder / L"WebView2Loader.dll";
    // The full path rules out a search for the DLL itself, and the flag has its own dependencies
    // looked for in its folder first.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        return std::nullopt;
    }
    auto owner = std::make_shared<LoadedModule>(module);
    const auto create = owner->entry<webview2::CreateEnvironmentWithOptionsFn>(
        "CreateCoreWebView2EnvironmentWithOptions");
    const auto available = owner->entry<webview2::GetAvailableBrowserVersionStringFn>(
        "GetAvailableCoreWebView2BrowserVersionString");
    if (!create || !available) {
        return std::nullopt;
    }
    // The loader's own lookup also honours the documented overrides (channels, policies).
    platform::CoTaskString version;
    if (FAILED(available(nullptr, version.put())) || version.view().empty()) {
        return WebView2Loader{};
    }
    return WebView2Loader{.create_environment =
                              [create](PCWSTR user_data, auto* handler) {
                                  return create(nullptr, user_data, nullptr, handler);
                              },
                          .module = std::move(owner),
                          .description = "WebView2Loader.dll beside the program, runtime " +
                                         platform::to_utf8(version.view())};
}

std::expected<WebView2Loader, std::string> load_runtime_client(const InstalledRuntime& runtime) {
    HMODULE module =
        LoadLibraryExW(runtime.client_library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        return std::unexpected("cannot load " +
                               platform::to_utf8(runtime.client_library.wstring()) + ": " +
                               platform::describe_last_error());
    }
    auto owner = std::make_shared<LoadedModule>(module);
    const auto create =
        owner->entry<CreateInternalFn>("CreateWebViewEnvironmentWithOptionsInternal");
    if (!create) {
        return std::unexpected(platform::to_utf8(runtime.client_library.wstring()) +
                               " has no environment entry point");
    }
    return WebView2Loader{
        .create_environment =
            [create](PCWSTR user_data, auto* handler) {
                return create(true, k_installed_runtime, user_data, nullptr, handler);
            },
        .module = std::move(owner),
        .description = "WebView2 runtime " + version_text(runtime.version) + " at " +
                       platform::to_utf8(runtime.folder.wstring())};
}

std::expected<WebView2Loader, std::string> prepare_webview2() {
    if (auto loader = load_webview2_loader()) {
        // The DLL was loaded but found no runtime. That answer is final, and the registry is not
        // searched after it.
        if (!loader->create_environment) {
            return std::unexpected(std::string(k_runtime_missing));
        }
        return std::move(*loader);
    }
    const auto keys = client_state_keys();
    const auto runtimes = usable_runtimes(keys);
    std::string why;
    for (const auto& runtime : runtimes) {
        auto loaded = load_runtime_client(runtime);
        if (loaded) {
            return loaded;
        }
        // A later failure replaces an earlier one, so the message names the last runtime tried,
        // which is the oldest in the list.
        why = loaded.error();
    }
    if (!why.empty()) {
        return std::unexpected("the WebView2 Runtime cannot be used: " + why);
    }
    const auto documented = documented_runtime_keys();
    if (const auto pv = find_installed_runtime(documented)) {
        return std::unexpected("the WebView2 Runtime " + platform::to_utf8(*pv) +
                               " is registered, but no usable version of it was found");
    }
    return std::unexpected(std::string(k_runtime_missing));
}

}  // namespace parlivo::shell::win32
