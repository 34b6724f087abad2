/*
 * Creates and appends to files through POSIX calls, each operation opening the file, writing once
 * and closing it again. Fd owns the descriptor for the length of one call, so every return path
 * closes it. Failures come back as text with the path and, where a system call failed, the
 * system's reason.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transcript/file.hpp"

namespace parlivo::transcript {

namespace {

// Not copyable, because two owners would close the same descriptor twice. It may hold the -1 of a
// failed open, which the destructor leaves alone.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }

  private:
    int m_fd;
};

// Makes a single write call and reports a partial count as an error instead of writing the rest,
// which would take a second write.
std::expected<void, std::string> write_all(const Fd& fd, std::string_view bytes,
                                           const std::filesystem::path& path) {
    const auto written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0) {
        return std::unexpected("cannot write " + path.string() + ": " + std::strerror(errno));
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        return std::unexpected("short write to " + path.string());
    }
    return {};
}

}  // namespace

std::expected<Created, std::string> create_new_file(const std::filesystem::path& path,
                                                    std::string_view bytes) {
    // O_EXCL makes the existence check and the creation one atomic step, so of two processes
    // trying the same name only one succeeds. Mode 0600 keeps the file private to its user.
    const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == EEXIST) {
            return Created::AlreadyExists;
        }
        return std::unexpected("cannot create " + path.string() + ": " + std::strerror(errno));
    }
    auto written = write_all(fd, bytes, path);
    if (!written) {
        return std::unexpected(written.error());
    }
    return Created::Yes;
}

std::expected<void, std::string> append_to_existing(const std::filesystem::path& path,
                                                    std::string_view bytes) {
    // Without O_CREAT a missing file is an error, so no file without a header comes into being
    // here. O_APPEND moves to the current end as part of each write.
    const Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    return write_all(fd, bytes, path);
}

}  // namespace parlivo::transcript
