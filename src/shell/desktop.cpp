#include "shell/desktop.hpp"

namespace parlivo::shell {

std::expected<Window*, std::string> DesktopShell::window(std::string_view label) {
    auto window = m_registry.window(label);
    if (!window) {
        return std::unexpected(window.error());
    }
    return *window;
}

void DesktopShell::set_tray_item_shown(std::string_view item_id, TrayItemShown shown) {
    if (TrayMenu* tray = tray_menu()) {
        tray->set_item_shown(item_id, shown);
    }
}

std::vector<ShortcutResult> DesktopShell::set_global_shortcuts(
    std::span<const GlobalShortcut> shortcuts, ShortcutHandler on_pressed) {
    return shortcut_keys().set(shortcuts, std::move(on_pressed));
}

SaveDialogResult DesktopShell::choose_save_path(const SaveDialogSpec& spec) {
    return show_save_dialog(m_registry.find(spec.parent), spec);
}

}  // namespace parlivo::shell
