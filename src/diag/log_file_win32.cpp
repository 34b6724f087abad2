#include <windows.h>

#include "diag/log_file.hpp"

namespace parlivo::diag {

void append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the end of the file.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace parlivo::diag
