#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::shell {

// A system-wide key combination: a letter held with Ctrl and Alt.
struct GlobalShortcut {
    std::string_view action;
    char key = 0;  // 'A'..'Z'
};

enum class ShortcutOutcome {
    Registered,
    // Another program holds the combination.
    Taken,
    // The system offers no global shortcuts (Wayland without X11, the headless shell).
    Unsupported,
};

struct ShortcutResult {
    std::string action;
    ShortcutOutcome outcome = ShortcutOutcome::Unsupported;
};

// Called on the UI thread with the action of the shortcut pressed.
using ShortcutHandler = std::function<void(std::string_view action)>;

// A backend's global shortcuts, as the shell drives them (see Backend::set_global_shortcuts).
class ShortcutKeys {
  public:
    virtual std::vector<ShortcutResult> set(std::span<const GlobalShortcut> shortcuts,
                                            ShortcutHandler on_pressed) = 0;

  protected:
    ~ShortcutKeys() = default;
};

}  // namespace parlivo::shell
