/*
 * Connects three command names to the capture functions. Start and stop hold the same state by
 * reference, so a stop acts on the run that the last start claimed. A failed start becomes the
 * command's error.
 */
#include "capture/commands.hpp"

namespace parlivo::capture {

void register_capture_commands(shell::CommandTable& table, CaptureState& state) {
    table.add_sync<NoArgs>("capture_supported", [](App&, const NoArgs&) -> shell::CommandResult {
        return Json(capture_supported());
    });
    table.add_sync<NoArgs>("start_system_audio",
                           [&state](App& app, const NoArgs&) -> shell::CommandResult {
                               // The App serves as the event sink, and the capture thread keeps
                               // using it after this handler returns.
                               auto started = start_system_audio(app, state, platform_backend());
                               if (!started) {
                                   return std::unexpected(started.error());
                               }
                               return Json();
                           });
    table.add_sync<NoArgs>("stop_system_audio",
                           [&state](App&, const NoArgs&) -> shell::CommandResult {
                               stop_system_audio(state);
                               return Json();
                           });
}

}  // namespace parlivo::capture
