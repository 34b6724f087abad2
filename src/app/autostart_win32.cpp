#include <windows.h>

#include <cwchar>
#include <vector>

#include "app/autostart.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace parlivo::app {

namespace {

constexpr const wchar_t* k_run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

using KeyHandle = platform::Owned<platform::NullableKind<HKEY, &RegCloseKey>>;

std::string describe(LONG status) {
    return platform::system_message(static_cast<DWORD>(status));
}

std::expected<KeyHandle, std::string> open_run_key(REGSAM access) {
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, k_run_key, 0, nullptr, 0, access,
                                        nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return std::unexpected("cannot open the Run key: " + describe(status));
    }
    return KeyHandle(key);
}

}  // namespace

std::expected<std::string, std::string> autostart_command_line() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::unexpected("cannot find the running program: " +
                                   platform::describe_last_error());
        }
        if (length < buffer.size()) {
            const std::wstring path(buffer.data(), length);
            return "\"" + platform::to_utf8(path) + "\" " + std::string(k_autostart_flag);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::expected<std::optional<std::string>, std::string> read_autostart(const Identity& identity) {
    auto key = open_run_key(KEY_QUERY_VALUE);
    if (!key) {
        return std::unexpected(key.error());
    }
    const std::wstring name = platform::to_wide(identity.product_name);
    DWORD bytes = 0;
    LONG status =
        RegGetValueW(key->get(), nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (status == ERROR_SUCCESS) {
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        status = RegGetValueW(key->get(), nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr,
                              value.data(), &bytes);
    }
    if (status != ERROR_SUCCESS) {
        return std::unexpected("cannot read the Run key: " + describe(status));
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return platform::to_utf8(value);
}

std::expected<void, std::string> write_autostart(const Identity& identity) {
    auto command = autostart_command_line();
    if (!command) {
        return std::unexpected(command.error());
    }
    auto key = open_run_key(KEY_SET_VALUE);
    if (!key) {
        return std::unexpected(key.error());
    }
    const std::wstring name = platform::to_wide(identity.product_name);
    const std::wstring value = platform::to_wide(*command);
    const LONG status = RegSetValueExW(key->get(), name.c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) {
        return std::unexpected("cannot write the Run key: " + describe(status));
    }
    return {};
}

std::expected<void, std::string> remove_autostart(const Identity& identity) {
    auto key = open_run_key(KEY_SET_VALUE);
    if (!key) {
        return std::unexpected(key.error());
    }
    const std::wstring name = platform::to_wide(identity.product_name);
    const LONG status = RegDeleteValueW(key->get(), name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return std::unexpected("cannot remove the Run value: " + describe(status));
    }
    return {};
}

}  // namespace parlivo::app
