#include "shell/win32/opener.hpp"

#include <windows.h>
// After windows.h, which these need.
#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>

#include "platform/win32/com_ptr.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"

namespace parlivo::shell::win32 {

namespace {

// ShellExecuteW answers a value above 32 when it succeeded.
bool shell_open(const wchar_t* target) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", target, nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace

void open_in_browser(std::wstring_view uri) {
    const std::wstring copy(uri);
    shell_open(copy.c_str());
}

std::expected<void, std::string> open_url(const std::string& url) {
    const std::wstring wide = platform::to_wide(url);
    if (!shell_open(wide.c_str())) {
        return std::unexpected("cannot open " + url + ": " + platform::describe_last_error());
    }
    return {};
}

std::expected<void, std::string> reveal_item_in_dir(const std::string& path) {
    const std::filesystem::path item(platform::to_wide(path));
    std::error_code error;
    if (std::filesystem::is_directory(item, error)) {
        if (!shell_open(item.c_str())) {
            return std::unexpected("cannot reveal " + path + ": " +
                                   platform::describe_last_error());
        }
        return {};
    }
    platform::CoTaskMemory<ITEMIDLIST> id_list;
    HRESULT hr = SHParseDisplayName(item.c_str(), nullptr, id_list.put(), 0, nullptr);
    if (SUCCEEDED(hr)) {
        hr = SHOpenFolderAndSelectItems(id_list.get(), 0, nullptr, 0);
    }
    if (FAILED(hr)) {
        return std::unexpected("cannot reveal " + path + ": " + platform::describe_hresult(hr));
    }
    return {};
}

}  // namespace parlivo::shell::win32
