#include "shell/gtk/window.hpp"

#include "shell/gtk/icons.hpp"

namespace parlivo::shell::gtk {

using platform::connect_signal;
using platform::GObjectPtr;

std::optional<MonitorInfo> monitor_info(GdkMonitor* monitor, double scale) {
    if (!monitor) {
        return std::nullopt;
    }
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    return MonitorInfo{.name = model ? model : "",
                       .position = {area.x * scale, area.y * scale},
                       .size = {area.width * scale, area.height * scale},
                       .scale_factor = scale,
                       .work_position = {work.x * scale, work.y * scale},
                       .work_size = {work.width * scale, work.height * scale}};
}

namespace {

// A pair of logical pixels that GTK reports (a position or a size), in physical pixels.
template <class Pair>
Pair physical(GtkWindow* window, void (*read)(GtkWindow*, gint*, gint*), double scale) {
    int first = 0;
    int second = 0;
    read(window, &first, &second);
    return Pair{first * scale, second * scale};
}

}  // namespace

GtkShellWindow::GtkShellWindow(std::string label, GtkWidget* window, WindowObserver& observer)
    : m_label(std::move(label)),
      m_window(GObjectPtr<GtkWidget>::ref(window)),
      m_observer(observer) {}

GtkShellWindow::~GtkShellWindow() {
    // A window ended from here reports nothing more.
    m_connections.clear();
    if (!gtk_widget_in_destruction(m_window.get())) {
        gtk_widget_destroy(m_window.get());
    }
}

std::expected<std::unique_ptr<GtkShellWindow>, std::string> GtkShellWindow::create(
    const WindowSpec& spec, WindowObserver& observer) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget) {
        return std::unexpected("cannot create window " + std::string(spec.label));
    }
    std::unique_ptr<GtkShellWindow> self(
        new GtkShellWindow(std::string(spec.label), widget, observer));
    GtkWindow* window = self->gtk_window();
    gtk_window_set_title(window, std::string(spec.title).c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_resizable(window, spec.resizable);
    if (!spec.resizable) {
        // A fixed window takes its widgets' natural size, not the default size.
        gtk_widget_set_size_request(widget, spec.width, spec.height);
    }
    gtk_window_set_keep_above(window, spec.always_on_top);
    self->m_always_on_top = spec.always_on_top;
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
    gtk_window_set_focus_on_map(window, spec.focused);
    if (spec.min_size) {
        GdkGeometry hints{};
        hints.min_width = spec.min_size->first;
        hints.min_height = spec.min_size->second;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(widget, visual);
        }
        gtk_widget_set_app_paintable(widget, TRUE);
    }
    set_window_icons(window);
    return self;
}

PageTextSink GtkShellWindow::page_messages() {
    return [this](std::string_view text) {
        // Copies: handling the message may destroy this window.
        const std::string label = m_label;
        WindowObserver& observer = m_observer;
        observer.on_page_message(label, text);
    };
}

void GtkShellWindow::attach(std::unique_ptr<PageView> page) {
    m_page = std::move(page);
    gtk_container_add(GTK_CONTAINER(m_window.get()), m_page->widget());
    gtk_widget_show(m_page->widget());

    auto on_delete = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto* self = static_cast<GtkShellWindow*>(data);
        WindowEvent event{WindowEventKind::CloseRequested};
        self->m_observer.on_window_event(self->m_label, event);
        return event.prevent_default ? TRUE : FALSE;
    };
    auto on_state = +[](GtkWidget*, GdkEventWindowState* state, gpointer data) -> gboolean {
        auto* self = static_cast<GtkShellWindow*>(data);
        self->m_minimized = state->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        self->m_maximized = state->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        return FALSE;
    };
    auto on_destroy = +[](GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        WindowEvent event{WindowEventKind::Destroyed};
        self->m_observer.on_window_event(self->m_label, event);
        self->m_observer.on_window_destroyed(*self);
    };
    m_connections.push_back(connect_signal(m_window.get(), "delete-event", on_delete, this));
    m_connections.push_back(connect_signal(m_window.get(), "window-state-event", on_state, this));
    m_connections.push_back(connect_signal(m_window.get(), "destroy", on_destroy, this));
}

void GtkShellWindow::present_initially(const WindowSpec& spec) {
    if (spec.visible) {
        gtk_widget_show(m_window.get());
        if (spec.focused) {
            gtk_window_present(gtk_window());
        }
    } else {
        gtk_widget_realize(m_window.get());
    }
}

void GtkShellWindow::show() {
    gtk_widget_show(m_window.get());
}

void GtkShellWindow::hide() {
    gtk_widget_hide(m_window.get());
}

void GtkShellWindow::focus() {
    gtk_window_present_with_time(gtk_window(), GDK_CURRENT_TIME);
}

void GtkShellWindow::minimize() {
    gtk_window_iconify(gtk_window());
}

void GtkShellWindow::unminimize() {
    gtk_window_deiconify(gtk_window());
}

void GtkShellWindow::toggle_maximize() {
    if (m_maximized) {
        gtk_window_unmaximize(gtk_window());
    } else {
        gtk_window_maximize(gtk_window());
    }
}

void GtkShellWindow::close() {
    gtk_window_close(gtk_window());
}

void GtkShellWindow::center() {
    gtk_window_set_position(gtk_window(), GTK_WIN_POS_CENTER);
}

std::expected<void, std::string> GtkShellWindow::start_dragging() {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_window.get()));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) {
        return std::unexpected(std::string("no pointer to drag with"));
    }
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_window(), 1, x, y, GDK_CURRENT_TIME);
    return {};
}

// GTK takes logical pixels; the pages give physical ones.
void GtkShellWindow::set_position(Point position) {
    const double scale = scale_factor();
    gtk_window_move(gtk_window(), static_cast<int>(position.x / scale),
                    static_cast<int>(position.y / scale));
}

void GtkShellWindow::set_size(Size size) {
    const double scale = scale_factor();
    gtk_window_resize(gtk_window(), static_cast<int>(size.width / scale),
                      static_cast<int>(size.height / scale));
}

void GtkShellWindow::set_decorations(bool decorated) {
    gtk_window_set_decorated(gtk_window(), decorated);
}

void GtkShellWindow::set_always_on_top(bool on_top) {
    gtk_window_set_keep_above(gtk_window(), on_top);
    m_always_on_top = on_top;
}

void GtkShellWindow::toggle_devtools() {
    m_page->show_inspector();
}

std::expected<Point, std::string> GtkShellWindow::outer_position() const {
    return physical<Point>(gtk_window(), gtk_window_get_position, scale_factor());
}

// GTK 3 offers no frame extents to tell inner from outer, so both give the same answer.
std::expected<Point, std::string> GtkShellWindow::inner_position() const {
    return outer_position();
}

std::expected<Size, std::string> GtkShellWindow::outer_size() const {
    return physical<Size>(gtk_window(), gtk_window_get_size, scale_factor());
}

std::expected<Size, std::string> GtkShellWindow::inner_size() const {
    return outer_size();
}

double GtkShellWindow::scale_factor() const {
    return gtk_widget_get_scale_factor(m_window.get());
}

std::optional<MonitorInfo> GtkShellWindow::current_monitor() const {
    GdkWindow* gdk_window = gtk_widget_get_window(m_window.get());
    GdkDisplay* display = gtk_widget_get_display(m_window.get());
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (!monitor) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    return monitor_info(monitor, scale_factor());
}

bool GtkShellWindow::is_visible() const {
    return gtk_widget_get_visible(m_window.get()) != 0;
}

bool GtkShellWindow::is_focused() const {
    return gtk_window_is_active(gtk_window()) != 0;
}

bool GtkShellWindow::is_decorated() const {
    return gtk_window_get_decorated(gtk_window()) != 0;
}

bool GtkShellWindow::is_resizable() const {
    return gtk_window_get_resizable(gtk_window()) != 0;
}

std::string GtkShellWindow::title() const {
    const char* title = gtk_window_get_title(gtk_window());
    return title ? title : "";
}

}  // namespace parlivo::shell::gtk
