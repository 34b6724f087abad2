#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/autostart.hpp"
#include "app/desktop.hpp"

int main(int argc, char** argv) {
    parlivo::shell::ShellOptions options;
    auto start = parlivo::app::StartMode::Window;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == parlivo::app::k_autostart_flag) {
            // Started with the user's session: only the tray icon shows.
            start = parlivo::app::StartMode::Tray;
        }
#ifdef PARLIVO_AUTOMATION
        // Test builds only: WebDriver starts the app with this flag.
        if (std::strcmp(argv[i], "--automation") == 0) {
            options.automation = true;
        }
#endif
    }
    const int status = parlivo::app::run(options, start);
    std::fflush(nullptr);
    // A quit does not wait for capture or request threads.
    std::_Exit(status);
}
