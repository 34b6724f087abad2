#include "app/desktop.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/commands.hpp"
#include "diag/log.hpp"
#include "shell/bridge.hpp"
#include "shell/embedded_icons.hpp"

namespace parlivo::app {

void present_main_window(App& app) {
    auto& windows = app.backend();
    if (auto overlay = windows.window(k_overlay)) {
        (*overlay)->hide();
    }
    auto main = windows.window(k_main);
    if (!main) {
        return;
    }
    if ((*main)->is_minimized()) {
        (*main)->unminimize();
    }
    (*main)->show();
    (*main)->focus();
    app.emit("tray:open-settings", Json());
}

void on_tray_menu(App& app, std::string_view item_id) {
    if (item_id == k_quit_id) {
        app.exit(0);
    } else if (item_id == k_open_settings_id) {
        present_main_window(app);
    } else if (item_id == k_unlock_overlay_id) {
        set_overlay_lock(app, OverlayLock::Unlocked);
        // The page keeps the switch and stores it.
        app.emit("overlay:unlocked", Json());
    }
}

void on_tray_event(App& app, const shell::TrayEvent& event) {
    if (event.kind == shell::TrayEvent::Kind::Click && event.button == shell::MouseButton::Left &&
        event.state == shell::ButtonState::Up) {
        present_main_window(app);
    }
}

std::expected<void, std::string> setup_hook(App& app, shell::DesktopShell& shell) {
    if (auto main = shell.window(k_main)) {
        (*main)->set_always_on_top(true);
    }
    shell::TraySpec tray;
    tray.tooltip = k_tray_tooltip;
    tray.items = {{k_unlock_overlay_id, "解锁字幕", shell::TrayItemShown::No},
                  {k_open_settings_id, "打开设置"},
                  {k_quit_id, "退出Parlivo"}};
    tray.menu_on_left_click = false;
    tray.icon_rgba = embedded::icon_16_rgba();
    tray.icon_size = 16;
    tray.on_menu = [&app](std::string_view id) { on_tray_menu(app, id); };
    tray.on_event = [&app](const shell::TrayEvent& event) { on_tray_event(app, event); };
    return shell.create_tray(std::move(tray));
}

void window_event_hook(App& app, std::string_view label, shell::WindowEvent& event) {
    // Both windows live as long as the app: a close request (Alt+F4, the window manager's close)
    // only hides one. The page decides when the overlay shows again.
    if (event.kind == shell::WindowEventKind::CloseRequested &&
        (label == k_main || label == k_overlay)) {
        event.prevent_default = true;
        if (auto window = app.backend().window(label)) {
            (*window)->hide();
        }
        if (label == k_main) {
            app.emit("main:closed", Json());
        }
    }
}

namespace {

// The program's own window may never have appeared: the text also goes to the diagnostic log
// and, where a program has no console, to a message box.
int fail(std::string_view description) {
    const std::string text = "Parlivo运行失败: " + std::string(description);
    std::cerr << text << '\n' << std::flush;
    diag::write_log_line(k_identity, text);
    shell::show_fatal_message(k_identity.product_name, text);
    return 101;
}

}  // namespace

int run(const shell::ShellOptions& options, StartMode start) {
    auto made = shell::make_desktop_shell(options);
    if (!made) {
        return fail(made.error());
    }
    shell::DesktopShell& shell = **made;
    App app(k_identity, shell);
    CommandState state(k_identity);
    const shell::CommandTable table = command_table(state);
    shell::Bridge bridge(app, table);
    shell.set_page_message_handler([&bridge](std::string_view label, std::string_view text) {
        bridge.on_page_message(label, text);
    });
    shell.set_window_event_hook([&app](std::string_view label, shell::WindowEvent& event) {
        window_event_hook(app, label, event);
    });
    for (shell::WindowSpec spec : k_windows) {
        if (start == StartMode::Tray && spec.label == k_main) {
            spec.visible = false;
            spec.focused = false;
        }
        if (auto created = shell.create_window(std::move(spec)); !created) {
            return fail(created.error());
        }
    }
    if (auto ready = setup_hook(app, shell); !ready) {
        return fail(ready.error());
    }
    const int status = shell.run();
    // End here, while the shell, the app and the commands' state still exist: capture and
    // request threads are not waited for and may still post to them.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace parlivo::app
