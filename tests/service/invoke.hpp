#pragma once

// Calls host commands the way a page does: through the dispatcher, its argument checks and its
// worker threads, on the headless shell.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "base/identity.hpp"
#include "shell/bridge.hpp"
#include "shell/headless.hpp"

namespace parlivo::service {

struct Call {
    std::string_view command;
    Json args;
};

// Starts every call at once and waits for all the answers, in call order.
inline std::vector<shell::CommandResult> invoke_all(const shell::CommandTable& table,
                                                    const std::vector<Call>& calls) {
    shell::HeadlessBackend backend({"main"}, [](std::string_view, const std::string&) {});
    App app(k_identity, backend);
    shell::Dispatcher dispatcher(app, table);
    std::vector<std::optional<shell::CommandResult>> results(calls.size());
    std::size_t answered = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        dispatcher.call(calls[i].command, calls[i].args, [&, i](shell::CommandResult result) {
            results[i] = std::move(result);
            ++answered;
        });
    }
    backend.run(std::chrono::steady_clock::now() + std::chrono::seconds(60),
                [&] { return answered == calls.size(); });
    std::vector<shell::CommandResult> out;
    out.reserve(results.size());
    for (auto& result : results) {
        out.push_back(result ? std::move(*result) : std::unexpected(std::string("no answer")));
    }
    return out;
}

inline shell::CommandResult invoke(const shell::CommandTable& table, std::string_view command,
                                   Json args = Json::object()) {
    return invoke_all(table, {{command, std::move(args)}}).front();
}

}  // namespace parlivo::service
