#include "capture/commands.hpp"

#include "capture/controller.hpp"

namespace parlivo::capture {

void manage_capture_state(App& app) {
    app.manage<CaptureState>();
}

void register_capture_commands(shell::CommandTable& table) {
    table.add("capture_supported", {.execution = shell::Execution::Sync,
                                    .params = {},
                                    .handler = [](App&, const Json&) -> shell::CommandResult {
                                        return Json(capture_supported());
                                    }});
    table.add("start_system_audio", {.execution = shell::Execution::Sync,
                                     .params = {},
                                     .handler = [](App& app, const Json&) -> shell::CommandResult {
                                         auto started = start_system_audio(
                                             app, app.state<CaptureState>(), platform_backend());
                                         if (!started) {
                                             return std::unexpected(started.error());
                                         }
                                         return Json();
                                     }});
    table.add("stop_system_audio", {.execution = shell::Execution::Sync,
                                    .params = {},
                                    .handler = [](App& app, const Json&) -> shell::CommandResult {
                                        stop_system_audio(app.state<CaptureState>());
                                        return Json();
                                    }});
}

}  // namespace parlivo::capture
