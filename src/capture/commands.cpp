#include "capture/commands.hpp"

#include "capture/controller.hpp"

namespace parlivo::capture {

void manage_capture_state(App& app) {
    app.manage<CaptureState>();
}

void register_capture_commands(shell::CommandTable& table) {
    table.add_sync<NoArgs>("capture_supported", [](App&, const NoArgs&) -> shell::CommandResult {
        return Json(capture_supported());
    });
    table.add_sync<NoArgs>("start_system_audio",
                           [](App& app, const NoArgs&) -> shell::CommandResult {
                               auto state = app.state<CaptureState>();
                               if (!state) {
                                   return std::unexpected(state.error());
                               }
                               auto started = start_system_audio(app, **state, platform_backend());
                               if (!started) {
                                   return std::unexpected(started.error());
                               }
                               return Json();
                           });
    table.add_sync<NoArgs>("stop_system_audio",
                           [](App& app, const NoArgs&) -> shell::CommandResult {
                               auto state = app.state<CaptureState>();
                               if (!state) {
                                   return std::unexpected(state.error());
                               }
                               stop_system_audio(**state);
                               return Json();
                           });
}

}  // namespace parlivo::capture
