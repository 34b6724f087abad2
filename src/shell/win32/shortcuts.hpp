#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "shell/shortcuts.hpp"

namespace parlivo::shell::win32 {

// Global shortcuts through RegisterHotKey: the system posts WM_HOTKEY to the shell's message
// window, whose procedure hands it to on_hotkey. Used on the UI thread only.
class GlobalShortcuts final : public ShortcutKeys {
  public:
    GlobalShortcuts() = default;
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;
    ~GlobalShortcuts() { release(); }

    // Before any set: the window that receives WM_HOTKEY.
    void attach(HWND window) { m_window = window; }
    std::vector<ShortcutResult> set(std::span<const GlobalShortcut> shortcuts,
                                    ShortcutHandler on_pressed) override;
    void on_hotkey(WPARAM id) const;
    // Unregisters every hot key; needed before the message window goes.
    void release();

  private:
    HWND m_window = nullptr;
    ShortcutHandler m_on_pressed;
    // Index = hot key id - k_first_id; an empty action marks an id not registered.
    std::vector<std::string> m_actions;
};

}  // namespace parlivo::shell::win32
