#include "shell/win32/shortcuts.hpp"

#include <cstddef>

namespace parlivo::shell::win32 {

namespace {

// Application hot key ids must lie in 0x0000..0xBFFF.
constexpr int k_first_id = 1;

}  // namespace

std::vector<ShortcutResult> GlobalShortcuts::set(std::span<const GlobalShortcut> shortcuts,
                                                 ShortcutHandler on_pressed) {
    release();
    m_on_pressed = std::move(on_pressed);
    std::vector<ShortcutResult> results;
    for (const auto& shortcut : shortcuts) {
        ShortcutResult result{std::string(shortcut.action), ShortcutOutcome::Unsupported};
        const int id = k_first_id + static_cast<int>(m_actions.size());
        if (m_window && RegisterHotKey(m_window, id, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT,
                                       static_cast<UINT>(shortcut.key))) {
            m_actions.push_back(result.action);
            result.outcome = ShortcutOutcome::Registered;
        } else {
            m_actions.emplace_back();
            // ERROR_HOTKEY_ALREADY_REGISTERED is the usual reason; any refusal means the user
            // cannot have this combination from us.
            result.outcome = m_window ? ShortcutOutcome::Taken : ShortcutOutcome::Unsupported;
        }
        results.push_back(std::move(result));
    }
    return results;
}

void GlobalShortcuts::on_hotkey(WPARAM id) const {
    const auto index = static_cast<std::size_t>(id) - k_first_id;
    if (index < m_actions.size() && !m_actions[index].empty() && m_on_pressed) {
        m_on_pressed(m_actions[index]);
    }
}

void GlobalShortcuts::release() {
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        if (!m_actions[i].empty()) {
            UnregisterHotKey(m_window, k_first_id + static_cast<int>(i));
        }
    }
    m_actions.clear();
}

}  // namespace parlivo::shell::win32
