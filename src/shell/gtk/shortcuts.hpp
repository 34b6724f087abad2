#pragma once

#include <span>
#include <string>
#include <vector>

#include "shell/shortcuts.hpp"

namespace parlivo::shell::gtk {

// Global shortcuts through keybinder's key grabs on the X11 root window. On a display that is
// not X11 there are none. Needs GTK to be initialised.
class GlobalShortcuts final : public ShortcutKeys {
  public:
    GlobalShortcuts() = default;
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;
    ~GlobalShortcuts() { release(); }

    std::vector<ShortcutResult> set(std::span<const GlobalShortcut> shortcuts,
                                    ShortcutHandler on_pressed) override;

  private:
    struct Bound {
        std::string accelerator;
        std::string action;
    };

    static void on_key(const char* accelerator, void* self);
    void release();

    ShortcutHandler m_on_pressed;
    std::vector<Bound> m_bound;
};

// keybinder's text for a Ctrl+Alt+key shortcut.
std::string accelerator_text(const GlobalShortcut& shortcut);

}  // namespace parlivo::shell::gtk
