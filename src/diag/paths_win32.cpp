#include <windows.h>
// After windows.h, which these need.
#include <knownfolders.h>
#include <shlobj.h>

#include "diag/paths.hpp"
#include "platform/win32/com_ptr.hpp"

namespace parlivo::diag {

std::optional<std::filesystem::path> local_data_folder() {
    // The string is ours to free even when the call fails.
    platform::CoTaskString raw;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, raw.put());
    if (FAILED(hr) || raw.get() == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(raw.get());
}

}  // namespace parlivo::diag
