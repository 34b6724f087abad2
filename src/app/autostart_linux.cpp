#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/autostart.hpp"

namespace parlivo::app {

namespace {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> entry_path(const Identity& identity) {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        config = fs::path(home) / ".config";
    } else {
        return std::unexpected(
            std::string("cannot find the configuration folder: HOME is not set"));
    }
    return config / "autostart" / (std::string(identity.identifier) + ".desktop");
}

// An Exec argument as the desktop entry format wants it: quoted when it holds anything but
// plain path characters, with the reserved characters escaped, and every backslash doubled
// again because the value itself is an escaped string.
std::string exec_argument(const std::string& text) {
    const bool plain = text.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                           "0123456789/._-+") == std::string::npos;
    if (plain) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$') {
            quoted += '\\';
        } else if (c == '\\') {
            quoted += R"(\\\)";
        }
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::expected<std::string, std::string> autostart_command_line() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected("cannot find the running program: " + error.message());
    }
    return exec_argument(executable.string()) + " " + std::string(k_autostart_flag);
}

std::expected<std::optional<std::string>, std::string> read_autostart(const Identity& identity) {
    auto path = entry_path(identity);
    if (!path) {
        return std::unexpected(path.error());
    }
    std::ifstream file(*path);
    if (!file) {
        return std::nullopt;
    }
    std::optional<std::string> exec;
    bool switched_off = false;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("Exec=")) {
            exec = line.substr(5);
        } else if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") {
            switched_off = true;
        }
    }
    if (switched_off) {
        return std::nullopt;
    }
    return exec;
}

std::expected<void, std::string> write_autostart(const Identity& identity) {
    auto path = entry_path(identity);
    if (!path) {
        return std::unexpected(path.error());
    }
    auto command = autostart_command_line();
    if (!command) {
        return std::unexpected(command.error());
    }
    std::error_code error;
    fs::create_directories(path->parent_path(), error);
    if (error) {
        return std::unexpected("cannot create " + path->parent_path().string() + ": " +
                               error.message());
    }
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << identity.product_name << "\n"
          << "Comment=" << identity.description << "\n"
          << "Exec=" << *command << "\n"
          << "Icon=" << identity.identifier << "\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";
    // Written beside and renamed over, so a crash never leaves half an entry.
    const fs::path temporary = path->string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << entry.str();
        if (!file.flush()) {
            return std::unexpected("cannot write " + temporary.string());
        }
    }
    fs::rename(temporary, *path, error);
    if (error) {
        fs::remove(temporary, error);
        return std::unexpected("cannot write " + path->string());
    }
    return {};
}

std::expected<void, std::string> remove_autostart(const Identity& identity) {
    auto path = entry_path(identity);
    if (!path) {
        return std::unexpected(path.error());
    }
    std::error_code error;
    fs::remove(*path, error);
    if (error) {
        return std::unexpected("cannot remove " + path->string() + ": " + error.message());
    }
    return {};
}

}  // namespace parlivo::app
