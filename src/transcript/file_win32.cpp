/*
 * Creates and appends to files through the Win32 API, opening the file for one write and closing
 * it when the handle goes out of scope. Paths stay in their native wide form for the system calls
 * and are converted to UTF-8 only for error messages. An existing name is a normal result of
 * creation, while other failures come back as text.
 */
#include <windows.h>

#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"
#include "transcript/file.hpp"

namespace parlivo::transcript {

namespace {

// Success needs both a true result and a full count: WriteFile can succeed and still report fewer
// bytes than were asked for.
std::expected<void, std::string> write_all(const platform::Handle& file, std::string_view bytes,
                                           const std::filesystem::path& path) {
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        return std::unexpected("cannot write " + platform::to_utf8(path.native()) + ": " +
                               platform::describe_last_error());
    }
    if (written != bytes.size()) {
        return std::unexpected("short write to " + platform::to_utf8(path.native()));
    }
    return {};
}

}  // namespace

std::expected<Created, std::string> create_new_file(const std::filesystem::path& path,
                                                    std::string_view bytes) {
    // CREATE_NEW checks for the name and creates the file in one step, so two processes cannot
    // both get it. Leaving out FILE_SHARE_WRITE keeps others from opening the file for writing
    // while this handle is open.
    const platform::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // The error code must be read before another system call can replace it.
        if (GetLastError() == ERROR_FILE_EXISTS) {
            return Created::AlreadyExists;
        }
        return std::unexpected("cannot create " + platform::to_utf8(path.native()) + ": " +
                               platform::describe_last_error());
    }
    auto written = write_all(file, bytes, path);
    if (!written) {
        return std::unexpected(written.error());
    }
    return Created::Yes;
}

std::expected<void, std::string> append_to_existing(const std::filesystem::path& path,
                                                    std::string_view bytes) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the end of the file.
    const platform::Handle file(CreateFileW(
        path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // OPEN_EXISTING does not create anything, so appending to a transcript that has been removed
    // ends here.
    if (!file) {
        return std::unexpected("cannot open " + platform::to_utf8(path.native()) + ": " +
                               platform::describe_last_error());
    }
    return write_all(file, bytes, path);
}

}  // namespace parlivo::transcript
