#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/desktop.hpp"

int main(int argc, char** argv) {
    parlivo::shell::ShellOptions options;
#ifdef PARLIVO_AUTOMATION
    // Test builds only: WebDriver starts the app with this flag.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) {
            options.automation = true;
        }
    }
#else
    (void)argc;
    (void)argv;
#endif
    const int status = parlivo::app::run(options);
    std::fflush(nullptr);
    // A quit does not wait for capture or request threads.
    std::_Exit(status);
}
