#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "shell/save_dialog.hpp"
#include "shell/shortcuts.hpp"
#include "shell/window.hpp"

namespace parlivo::shell {

enum class TrayItemShown { No, Yes };

// What the platform-free core needs from a platform shell (GTK, Win32, headless): the loop,
// the pages, and the windows through their typed interface.
// Everything except post_to_ui is called on the UI thread only.
class Backend : public Windows {
  public:
    ~Backend() override = default;

    // The one way onto the UI thread. Safe from any thread; never waits; runs tasks in order.
    virtual void post_to_ui(std::function<void()> task) = 0;

    // Hands one bridge message (JSON text) to the page of the window with this label.
    // Returns false when that window or its page no longer exists.
    virtual bool send_to_page(std::string_view label, const std::string& message) = 0;

    // Labels of the windows whose pages receive broadcasts, in creation order.
    virtual std::vector<std::string> page_labels() const = 0;

    // Ends the event loop; the process then exits with this status.
    virtual void request_exit(int status) = 0;

    // Shows or hides one item of the tray menu; nothing where there is no tray.
    virtual void set_tray_item_shown(std::string_view item_id, TrayItemShown shown) {
        (void)item_id;
        (void)shown;
    }

    // Replaces the registered global shortcuts with these (none: all are released) and answers
    // each one's outcome. Without global shortcuts on this system every outcome is Unsupported.
    // The handler is taken by value: the desktop shells keep it (moved into their keys).
    virtual std::vector<ShortcutResult> set_global_shortcuts(
        std::span<const GlobalShortcut> shortcuts,
        ShortcutHandler /*on_pressed*/) {  // NOLINT(performance-unnecessary-value-param)
        std::vector<ShortcutResult> results;
        results.reserve(shortcuts.size());
        for (const auto& shortcut : shortcuts) {
            results.push_back({std::string(shortcut.action), ShortcutOutcome::Unsupported});
        }
        return results;
    }

    // Asks the user where to save a file, in the platform's modal save dialog over the window
    // the request names; returns when the dialog closes.
    virtual SaveDialogResult choose_save_path(const SaveDialogSpec& spec) {
        (void)spec;
        return std::unexpected(std::string("no save dialog on this system"));
    }
};

}  // namespace parlivo::shell
