#include <windows.h>
// After windows.h, which these need.
#include <knownfolders.h>
#include <shlobj.h>

#include "diag/paths.hpp"

namespace parlivo::diag {

std::optional<std::filesystem::path> local_data_folder() {
    PWSTR raw = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(hr) && raw) {
        folder = std::filesystem::path(raw);
    }
    CoTaskMemFree(raw);  // documented as required even when the call fails
    return folder;
}

}  // namespace parlivo::diag
