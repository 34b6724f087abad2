/*
 * Binds Ctrl+Alt shortcuts through keybinder and routes key presses to one handler. Each call to
 * set replaces the whole previous set and reports an outcome for each shortcut. The bound
 * accelerator texts are kept because on_key finds the action by them and release needs them to
 * unbind.
 */
#include "shell/gtk/shortcuts.hpp"

#include <keybinder.h>

namespace parlivo::shell::gtk {

std::string accelerator_text(const GlobalShortcut& shortcut) {
    // A key of "K" gives "<Ctrl><Alt>K".
    return std::string("<Ctrl><Alt>") + shortcut.key;
}

std::vector<ShortcutResult> GlobalShortcuts::set(std::span<const GlobalShortcut> shortcuts,
                                                 ShortcutHandler on_pressed) {
    // The old bindings go first, so no key stays tied to an action from the previous set.
    release();
    std::vector<ShortcutResult> results;
    // keybinder is initialised once per process, on the first call to set, which is why GTK must
    // be ready by then.
    static const bool supported = [] {
        keybinder_init();
        return keybinder_supported() != FALSE;
    }();
    m_on_pressed = std::move(on_pressed);
    for (const auto& shortcut : shortcuts) {
        // Unsupported is the starting value and stays when the display cannot take grabs.
        ShortcutResult result{std::string(shortcut.action), ShortcutOutcome::Unsupported};
        if (supported) {
            std::string accelerator = accelerator_text(shortcut);
            // keybinder answers false when the X server refuses the grab: another client
            // already holds that key combination.
            if (keybinder_bind(accelerator.c_str(), &GlobalShortcuts::on_key, this)) {
                // The text is moved only after the bind has used it; the action is copied because
                // the result still needs it.
                m_bound.push_back({std::move(accelerator), result.action});
                result.outcome = ShortcutOutcome::Registered;
            } else {
                result.outcome = ShortcutOutcome::Taken;
            }
        }
        results.push_back(std::move(result));
    }
    return results;
}

void GlobalShortcuts::on_key(const char* accelerator, void* self) {
    // This is the pointer given to keybinder_bind, so the object must stay at its address while
    // anything is bound.
    auto& shortcuts = *static_cast<GlobalShortcuts*>(self);
    for (const auto& bound : shortcuts.m_bound) {
        if (bound.accelerator == accelerator && shortcuts.m_on_pressed) {
            try {
                shortcuts.m_on_pressed(bound.action);
            } catch (...) {
                // Nothing may unwind into keybinder's C code.
            }
            return;
        }
    }
}

void GlobalShortcuts::release() {
    for (const auto& bound : m_bound) {
        // keybinder finds a binding by its text and callback, so both must equal those used to
        // bind. The destructor relies on this to leave no binding that points at a dead object.
        keybinder_unbind(bound.accelerator.c_str(), &GlobalShortcuts::on_key);
    }
    m_bound.clear();
}

}  // namespace parlivo::shell::gtk
