#include "app/commands.hpp"

#include "app/autostart.hpp"
#include "app/desktop.hpp"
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

// Registers (or releases) the global shortcuts; answers the actions another program holds and
// those this system cannot offer.
void add_shortcut_commands(shell::CommandTable& table) {
    table.add_sync<SwitchArgs>(
        "set_global_shortcuts", [](App& app, const SwitchArgs& args) -> shell::CommandResult {
            std::span<const shell::GlobalShortcut> wanted;
            if (args.state == Switch::On) {
                wanted = k_shortcuts;
            }
            const auto results =
                app.backend().set_global_shortcuts(wanted, [&app](std::string_view action) {
                    app.emit("shortcut:pressed", Json{{"action", action}});
                });
            Json taken = Json::array();
            Json unsupported = Json::array();
            for (const auto& result : results) {
                if (result.outcome == shell::ShortcutOutcome::Taken) {
                    diag::write_log_line(app.identity(), "global shortcut " + result.action +
                                                             " is held by another program");
                    taken.push_back(result.action);
                } else if (result.outcome == shell::ShortcutOutcome::Unsupported) {
                    unsupported.push_back(result.action);
                }
            }
            return Json{{"taken", taken}, {"unsupported", unsupported}};
        });
}

shell::CommandResult autostart_state(const Identity& identity) {
    auto entry = read_autostart(identity);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    return Json{{"enabled", entry->has_value()}};
}

void add_autostart_commands(shell::CommandTable& table) {
    table.add_sync<NoArgs>("autostart_status",
                           [](App& app, const NoArgs&) { return autostart_state(app.identity()); });
    table.add_sync<SwitchArgs>(
        "set_autostart", [](App& app, const SwitchArgs& args) -> shell::CommandResult {
            auto changed = args.state == Switch::On ? write_autostart(app.identity())
                                                    : remove_autostart(app.identity());
            if (!changed) {
                diag::write_log_line(app.identity(), "autostart: " + changed.error());
                return std::unexpected(changed.error());
            }
            return autostart_state(app.identity());
        });
}

// The overlay's click-through lock; the page keeps the switch across restarts and sets it again
// at each start.
void add_overlay_commands(shell::CommandTable& table) {
    table.add_sync<SwitchArgs>(
        "set_overlay_lock", [](App& app, const SwitchArgs& args) -> shell::CommandResult {
            const bool locked = args.state == Switch::On;
            set_overlay_lock(app, locked ? OverlayLock::Locked : OverlayLock::Unlocked);
            return Json{{"locked", locked}};
        });
}

}  // namespace

void set_overlay_lock(App& app, OverlayLock lock) {
    if (auto overlay = app.backend().window(k_overlay)) {
        (*overlay)->set_click_through(lock == OverlayLock::Locked ? shell::ClickThrough::On
                                                                  : shell::ClickThrough::Off);
    }
    app.backend().set_tray_item_shown(k_unlock_overlay_id, lock == OverlayLock::Locked
                                                               ? shell::TrayItemShown::Yes
                                                               : shell::TrayItemShown::No);
}

shell::CommandTable command_table(CommandState& state) {
    shell::CommandTable table;
    add_log_commands(table);
    add_shortcut_commands(table);
    add_autostart_commands(table);
    add_overlay_commands(table);
    capture::register_capture_commands(table, state.capture);
    service::register_service_commands(table);
    transcript::register_transcript_commands(table, state.transcript_folder, state.transcript_runs);
    return table;
}

}  // namespace parlivo::app
