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

GtkShellWindow* GtkShell::find(std::string_view label) const {
    for (const auto& window : m_windows) {
        if (window->label() == label) {
            return window.get();
        }
    }
    return nullptr;
}

bool GtkShell::send_to_page(std::string_view label, const std::string& message) {
    GtkShellWindow* window = find(label);
    if (!window || !window->page()) {
        return false;
    }
    window->page()->send(message);
    return true;
}

std::vector<std::string> GtkShell::page_labels() const {
    std::vector<std::string> labels;
    for (const auto& window : m_windows) {
        labels.push_back(window->label());
    }
    return labels;
}

void GtkShell::request_exit(int status) {
    m_exit_status = status;
    gtk_main_quit();
}

std::expected<Window*, std::string> GtkShell::window(std::string_view label) {
    if (GtkShellWindow* window = find(label)) {
        return window;
    }
    auto later = build_later_window(label);
    if (!later) {
        return std::unexpected(later.error());
    }
    if (*later) {
        return *later;
    }
    return std::unexpected("window not found: " + std::string(label));
}

std::vector<WindowSummary> GtkShell::list_windows() const {
    std::vector<WindowSummary> list;
    for (const auto& window : m_windows) {
        list.push_back({window->label(), window->is_visible()});
    }
    // Not built yet, but there all the same: asking for one builds it.
    for (const auto& later : m_later) {
        list.push_back({later.label, false});
    }
    return list;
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

SaveDialogResult GtkShell::choose_save_path(const SaveDialogSpec& spec) {
    GtkShellWindow* main = find("main");
    return run_save_dialog(main ? main->toplevel() : nullptr, spec);
}

std::expected<void, std::string> GtkShell::create_window(const WindowSpec& spec) {
    if (built_at_once(spec)) {
        if (auto built = build_window(spec); !built) {
            return std::unexpected(built.error());
        }
        return {};
    }
    m_later.push_back(
        {std::string(spec.label), std::string(spec.page), std::string(spec.title), spec});
    schedule_later_windows(*m_windows.front());
    return {};
}

std::expected<GtkShellWindow*, std::string> GtkShell::build_window(const WindowSpec& spec) {
    // A later window is realised when first shown: realised beside the shown first window it
    // took another X shared-memory buffer of about 2.5 MB (half of it counted to this process).
    const bool realize_now = built_at_once(spec);
    auto created = GtkShellWindow::create(spec, *this);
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
    m_windows.push_back(std::move(window));
    GtkShellWindow& added = *m_windows.back();
    added.page()->load(spec.page);
    if (realize_now) {
        added.present_initially(spec);
    }
    if (m_tray && !m_tray->reachable()) {
        added.keep_reachable();
    }
    return &added;
}

// A window hidden at start (the overlay) is built a while after the first page has loaded, not
// beside it. Both pages run in one web process, one task at a time: the second page's script
// and its first layout, run while the first page makes its first frame, held that frame back by
// 60–80 ms. A load ends about 300 ms before its first frame is on screen; the wait covers that
// frame on a machine like ours. Anything that asks for the window meanwhile (a window call from a
// page, the tray) builds it at once, so the wait is never seen; an event sent to every page
// before then does not reach it, as its page is not there yet (the overlay asks for the state).
void GtkShell::schedule_later_windows(GtkShellWindow& first) {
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
    m_first_load = platform::connect_signal(WEBKIT_WEB_VIEW(first.page()->widget()), "load-changed",
                                            on_load, this);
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
    while (!m_later.empty()) {
        const std::string label = m_later.front().label;
        if (auto built = build_later_window(label); !built) {
            diag::write_log_line(k_identity, "cannot build window " + label + ": " + built.error());
        }
    }
}

std::expected<GtkShellWindow*, std::string> GtkShell::build_later_window(std::string_view label) {
    const auto later = std::ranges::find(m_later, label, &LaterWindow::label);
    if (later == m_later.end()) {
        return nullptr;
    }
    // Taken off the list first: building it may run page and window handlers.
    LaterWindow taken = std::move(*later);
    m_later.erase(later);
    WindowSpec spec = taken.spec;
    spec.label = taken.label;
    spec.page = taken.page;
    spec.title = taken.title;
    return build_window(spec);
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
        for (const auto& window : m_windows) {
            window->keep_reachable();
        }
    }
    return {};
}

int GtkShell::run() {
    gtk_main();
    return m_exit_status;
}

void GtkShell::on_window_event(std::string_view label, WindowEvent& event) {
    if (m_window_hook) {
        m_window_hook(label, event);
    }
}

void GtkShell::on_page_message(std::string_view label, std::string_view text) {
    if (m_page_handler) {
        m_page_handler(label, text);
    }
}

void GtkShell::on_window_destroyed(GtkShellWindow& window) {
    std::erase_if(m_windows, [&](const auto& w) { return w.get() == &window; });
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
