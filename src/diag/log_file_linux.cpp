#include <fcntl.h>
#include <unistd.h>

#include "diag/log_file.hpp"

namespace parlivo::diag {

void append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // O_APPEND makes the seek and the write one step, so concurrent writers never overlap.
    [[maybe_unused]] const auto written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
}

}  // namespace parlivo::diag
