#include "shell/gtk/app.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>

#include "base/identity.hpp"
#include "diag/log.hpp"
#include "shell/gtk/engine_env.hpp"
#include "shell/gtk/opener.hpp"
#include "shell/gtk/save_dialog.hpp"

namespace parlivo::shell {

namespace gtk {

std::expected<void, std::string> GtkShell::init() {
    // The windows' WM_CLASS (and the Wayland app id) come from the program name, which GLib would
    // otherwise take from argv[0]: the installed /usr/bin/parlivo link must not change it, or the
    // desktop entry's StartupWMClass stops matching.
    g_set_prgname(std::string(k_identity.package_name).c_str());
    // Before any thread starts: the web processes inherit these.
    tune_web_engine();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(std::string("failed to initialize GTK: cannot open display ") +
                               (display ? display : "(DISPLAY is not set)"));
    }
    auto views = WebViews::create(m_options, [this] { request_exit(0); });
    if (!views) {
        return std::unexpected(views.error());
    }
    m_web_views = std::move(*views);
    return {};
}

void GtkShell::post_to_ui(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    // Idle sources of one priority run in the order they were added, so tasks keep their order.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, platform::delete_as<std::function<void()>>);
}

GtkShell::~GtkShell() {
    if (m_later_timer != 0) {
        g_source_remove(m_later_timer);
    }
}

void GtkShell::request_exit(int status) {
    m_exit_status = status;
    gtk_main_quit();
}

// Each monitor in its own scale: without a window there is no other to go by.
std::optional<MonitorInfo> GtkShell::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    return monitor ? monitor_info(monitor, gdk_monitor_get_scale_factor(monitor)) : std::nullopt;
}

std::vector<MonitorInfo> GtkShell::available_monitors() const {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<MonitorInfo> list;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (auto info = monitor_info(monitor, gdk_monitor_get_scale_factor(monitor))) {
            list.push_back(std::move(*info));
        }
    }
    return list;
}

std::expected<void, std::string> GtkShell::open_url(const std::string& url) {
    return gtk::open_url(url);
}

std::expected<void, std::string> GtkShell::reveal_item_in_dir(const std::string& path) {
    return gtk::reveal_item_in_dir(path);
}

namespace {

// Every window of the registry was built here.
GtkShellWindow& native(PageWindow& window) {
    return static_cast<GtkShellWindow&>(window);
}

}  // namespace

SaveDialogResult GtkShell::show_save_dialog(PageWindow* parent, const SaveDialogSpec& spec) {
    return run_save_dialog(parent ? native(*parent).toplevel() : nullptr, spec);
}

std::expected<std::unique_ptr<PageWindow>, std::string> GtkShell::build_window(
    const WindowSpec& spec, WindowStart start, WindowObserver& observer) {
    auto created = GtkShellWindow::create(spec, observer);
    if (!created) {
        return std::unexpected(created.error());
    }
    auto& window = *created;
    auto page = m_web_views->create_view(
        window->label(), spec.transparent ? Background::Transparent : Background::Opaque,
        window->page_messages());
    if (!page) {
        return std::unexpected("cannot create the web view of window " + window->label());
    }
    window->attach(std::move(page));
    window->page()->load(spec.page);
    // A later window is realised when first shown: realised beside the shown first window it
    // took another X shared-memory buffer (docs/architecture.md, "Keeping it lean").
    if (start == WindowStart::AtOnce) {
        window->present_initially(spec);
    }
    if (m_tray && !m_tray->reachable()) {
        window->keep_reachable();
    }
    return std::move(window);
}

// A window hidden at start (the overlay) is built a while after the first page has loaded, not
// beside it. Both pages run in one web process, one task at a time: the second page's script
// and its first layout, run while the first page makes its first frame, held that frame back. A
// load ends a while before its first frame is on screen; the wait covers that frame on a machine
// like ours (figures in docs/architecture.md, "Keeping it lean"). Anything that asks for the window
// meanwhile (a window call from a page, the tray) builds it at once, so the wait is never seen; an
// event sent to every page before then does not reach it, as its page is not there yet (the overlay
// asks for the state).
void GtkShell::schedule_later_windows(PageWindow& first) {
    if (m_later_timer != 0 || m_first_load) {
        return;
    }
    if (m_first_page_loaded) {
        arm_later_timer();
        return;
    }
    auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (event != WEBKIT_LOAD_FINISHED) {
            return;
        }
        self->m_first_page_loaded = true;
        self->m_first_load.disconnect();
        self->arm_later_timer();
    };
    m_first_load = platform::connect_signal(WEBKIT_WEB_VIEW(native(first).page()->widget()),
                                            "load-changed", on_load, this);
}

void GtkShell::arm_later_timer() {
    constexpr guint k_after_first_load_ms = 1000;
    m_later_timer = g_timeout_add(
        k_after_first_load_ms,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkShell*>(data);
            self->m_later_timer = 0;
            self->build_later_windows();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::build_later_windows() {
    for (const auto& failure : registry().build_later_windows()) {
        diag::write_log_line(k_identity, failure);
    }
}

std::expected<void, std::string> GtkShell::create_tray(TraySpec spec) {
    auto tray = Tray::create(std::move(spec));
    if (!tray) {
        return std::unexpected(tray.error());
    }
    m_tray = std::move(*tray);
    if (!m_tray->reachable()) {
        // Nothing would bring a hidden window back: the windows in the taskbar minimise instead.
        diag::write_log_line(k_identity,
                             "no tray is shown (neither an XEmbed tray nor a StatusNotifier host); "
                             "the main window minimises instead of hiding");
        for (const auto& window : registry().windows()) {
            native(*window).keep_reachable();
        }
    }
    return {};
}

int GtkShell::run() {
    gtk_main();
    return m_exit_status;
}

}  // namespace gtk

void show_fatal_message(std::string_view title, std::string_view text) {
    if (const char* skip = std::getenv(k_no_error_box_variable); skip && *skip) {
        return;
    }
    // Without a display there is nowhere to show it; stderr and the log have it.
    if (!gtk_init_check(nullptr, nullptr)) {
        return;
    }
    const platform::FreePtr<GtkWidget, gtk_widget_destroy> dialog(
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                               std::string(text).c_str()));
    gtk_window_set_title(GTK_WINDOW(dialog.get()), std::string(title).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog.get()), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog.get()));
}

std::expected<std::unique_ptr<DesktopShell>, std::string> make_desktop_shell(
    const ShellOptions& options) {
    auto shell = std::make_unique<gtk::GtkShell>(options);
    if (auto ready = shell->init(); !ready) {
        return std::unexpected(ready.error());
    }
    return shell;
}

}  // namespace parlivo::shell
