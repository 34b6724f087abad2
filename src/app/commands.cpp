#include "app/commands.hpp"

#include "capture/commands.hpp"
#include "diag/log.hpp"
#include "service/commands.hpp"

namespace parlivo::app {

namespace {

void add_log_commands(shell::CommandTable& table) {
    table.add("client_log", {.execution = shell::Execution::Sync,
                             .params = {{.name = "message", .record_fields = {}}},
                             .handler = [](App& app, const Json& args) -> shell::CommandResult {
                                 diag::write_log_line(
                                     app, "UI " + args.at("message").get<std::string>());
                                 return Json();
                             }});
}

}  // namespace

void register_managed_state(App& app) {
    capture::manage_capture_state(app);
}

shell::CommandTable command_table() {
    shell::CommandTable table;
    add_log_commands(table);
    capture::register_capture_commands(table);
    service::register_service_commands(table);
    return table;
}

}  // namespace parlivo::app
