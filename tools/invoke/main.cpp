// Runs one host command without windows: the real command table, log, credential store and
// capture, on the headless shell.
//
//   parlivo-invoke COMMAND [JSON-ARGS] [--listen SECONDS]
//
// Prints the command's JSON result and exits 0, or prints its error string and exits 1
// (2 for a usage error). With --listen it then stays that long and prints every event the
// host emits as one JSON line {"event":…,"payload":…}.

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "shell/bridge.hpp"
#include "shell/headless.hpp"

namespace {

int usage(std::string_view problem) {
    std::cerr << "parlivo-invoke: " << problem
              << "\nusage: parlivo-invoke COMMAND [JSON-ARGS] [--listen SECONDS]\n";
    return 2;
}

int run(int argc, char** argv) {
    using namespace parlivo;
    std::optional<std::string> command;
    std::optional<std::string> args_text;
    double listen_seconds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--listen") {
            if (i + 1 >= argc) {
                return usage("--listen needs a number of seconds");
            }
            char* end = nullptr;
            listen_seconds = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || listen_seconds < 0) {
                return usage("--listen needs a number of seconds");
            }
        } else if (arg == "-h" || arg == "--help") {
            usage("runs one host command");
            return 0;
        } else if (!command) {
            command = std::string(arg);
        } else if (!args_text) {
            args_text = std::string(arg);
        } else {
            return usage("unexpected argument " + std::string(arg));
        }
    }
    if (!command) {
        return usage("no command given");
    }
    Json args = Json::object();
    if (args_text) {
        // The same limits as a page's message, answered the same way as a refused command.
        if (auto refusal = shell::refuse_message_text(*args_text, 1)) {
            std::cout << *refusal << '\n';
            return 1;
        }
        args = Json::parse(*args_text, nullptr, false);
        if (args.is_discarded()) {
            return usage("JSON-ARGS is not valid JSON");
        }
    }

    // Events reach a single pseudo-page; each is printed as it arrives.
    shell::HeadlessBackend backend({"runner"}, [](std::string_view, const std::string& message) {
        std::fwrite(message.data(), 1, message.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    App app(k_identity, backend);
    app::CommandState state(k_identity);
    const shell::CommandTable table = app::command_table(state);
    shell::Dispatcher dispatcher(app, table);

    std::optional<shell::CommandResult> result;
    dispatcher.call(*command, args, [&](shell::CommandResult r) {
        result = std::move(r);
        if (*result) {
            std::cout << result->value().dump(-1, ' ', false, Json::error_handler_t::replace)
                      << '\n';
        } else {
            std::cout << result->error() << '\n';
        }
        // Shown at once, before the events of --listen.
        std::cout.flush();
    });
    backend.run(std::nullopt, [&] { return result.has_value(); });

    if (listen_seconds > 0) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<long>(listen_seconds * 1000));
        backend.run(deadline);
    }
    std::cout.flush();
    // Capture and request threads are detached; like the app, the runner does not wait for them.
    std::_Exit(*result ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "parlivo-invoke: " << e.what() << '\n';
        return 1;
    }
}
