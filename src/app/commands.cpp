#include "app/commands.hpp"

#include "capture/commands.hpp"
#include "diag/log.hpp"
#include "service/commands.hpp"

namespace parlivo::app {

namespace {

void add_log_commands(shell::CommandTable& table) {
    table.add_sync<ClientLogArgs>("client_log",
                                  [](App& app, const ClientLogArgs& args) -> shell::CommandResult {
                                      diag::write_log_line(app.identity(), "UI " + args.message);
                                      return Json();
                                  });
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
