/*
 * Wraps one top-level GTK window around a web page and converts between GTK's logical pixels and
 * the physical pixels its callers use. create configures the widget, attach puts the page in and
 * connects the signals, and present_initially shows or realizes the window; attaching first means
 * that no state or position report is missed. The signal handlers then keep the minimized and
 * maximized flags and the last origin up to date for later calls, and pass closing and destruction
 * on to the WindowObserver. Frameless windows also get resize edges, worked out from pointer
 * events on the page.
 */
#include "shell/gtk/window.hpp"

#include <memory>

#include "shell/gtk/icons.hpp"
#include "shell/window_edges.hpp"

namespace parlivo::shell::gtk {

using platform::connect_signal;
using platform::GObjectPtr;

// The scale comes from the caller and multiplies every coordinate, so a 1920x1080 monitor with a
// 32-pixel panel at the top gives, at scale 2, a size of 3840x2160 and a work position 64 pixels
// down. A null monitor gives no value, which lets callers pass on a failed lookup unchecked.
std::optional<MonitorInfo> monitor_info(GdkMonitor* monitor, double scale) {
    if (!monitor) {
        return std::nullopt;
    }
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    // GDK may know no model for a monitor and answer null, which becomes an empty name.
    const char* model = gdk_monitor_get_model(monitor);
    return MonitorInfo{.name = model ? model : "",
                       .position = {area.x * scale, area.y * scale},
                       .size = {area.width * scale, area.height * scale},
                       .scale_factor = scale,
                       .work_position = {work.x * scale, work.y * scale},
                       .work_size = {work.width * scale, work.height * scale}};
}

// The edge goes to GTK's resize drag, the cursor name to GDK. The names are string literals, so a
// pointer to one stays valid after the EdgeLook is gone.
struct EdgeLook {
    GdkWindowEdge edge;
    const char* cursor;
};

namespace {

// Edge::none gives no value, which the event handlers read as "outside the band". The switch has
// no default, so a compiler that checks enum switches can point out an Edge added later.
std::optional<EdgeLook> edge_look(Edge edge) {
    switch (edge) {
        case Edge::left:
            return EdgeLook{GDK_WINDOW_EDGE_WEST, "w-resize"};
        case Edge::right:
            return EdgeLook{GDK_WINDOW_EDGE_EAST, "e-resize"};
        case Edge::top:
            return EdgeLook{GDK_WINDOW_EDGE_NORTH, "n-resize"};
        case Edge::bottom:
            return EdgeLook{GDK_WINDOW_EDGE_SOUTH, "s-resize"};
        case Edge::top_left:
            return EdgeLook{GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"};
        case Edge::top_right:
            return EdgeLook{GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"};
        case Edge::bottom_left:
            return EdgeLook{GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"};
        case Edge::bottom_right:
            return EdgeLook{GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"};
        case Edge::none:
            break;
    }
    return std::nullopt;
}

// A pair of logical pixels that GTK reports (a position or a size), in physical pixels.
template <class Pair>
Pair physical(GtkWindow* window, void (*read)(GtkWindow*, gint*, gint*), double scale) {
    // Works with any GTK getter that fills two ints: a reported 300 and 200 at scale 2 become 600
    // and 400.
    int first = 0;
    int second = 0;
    read(window, &first, &second);
    return Pair{first * scale, second * scale};
}

}  // namespace

// GTK holds its own reference to a toplevel until it is destroyed; the one taken here keeps
// m_window usable for the destructor's check. The observer is only borrowed and must outlive the
// window.
GtkShellWindow::GtkShellWindow(std::string label, GtkWidget* window, WindowObserver& observer)
    : m_label(std::move(label)),
      m_window(GObjectPtr<GtkWidget>::ref(window)),
      m_observer(observer) {}

// The connections go first because gtk_widget_destroy emits "destroy" at once, and on_destroy
// would hand the observer an object whose destructor is already running.
GtkShellWindow::~GtkShellWindow() {
    // A window ended from here reports nothing more.
    m_connections.clear();
    // When the observer deletes this object from inside the "destroy" signal, GTK is already
    // taking the widget down and must not be asked again.
    if (!gtk_widget_in_destruction(m_window.get())) {
        gtk_widget_destroy(m_window.get());
    }
}

// The window comes back hidden, with no page and no signals connected. Its sizes are taken as
// logical pixels, unlike those given to set_size.
std::expected<std::unique_ptr<GtkShellWindow>, std::string> GtkShellWindow::create(
    const WindowSpec& spec, WindowObserver& observer) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget) {
        return std::unexpected("cannot create window " + spec.label);
    }
    std::unique_ptr<GtkShellWindow> self(new GtkShellWindow(spec.label, widget, observer));
    GtkWindow* window = self->gtk_window();
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_resizable(window, spec.resizable);
    if (!spec.resizable) {
        // A fixed window takes its widgets' natural size, not the default size.
        gtk_widget_set_size_request(widget, spec.width, spec.height);
    }
    gtk_window_set_keep_above(window, spec.always_on_top);
    // GTK 3 has no getter for keep-above, so the field remembers it; set_always_on_top changes
    // both together.
    self->m_always_on_top = spec.always_on_top;
    // keep_reachable reads this hint back to tell whether a minimised window could be found again.
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
    gtk_window_set_focus_on_map(window, spec.focused);
    if (spec.min_size) {
        GdkGeometry hints{};
        hints.min_width = spec.min_size->first;
        hints.min_height = spec.min_size->second;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // The visual has to be chosen before the window is realized. Where the screen offers no RGBA
    // visual, the window keeps its default one. Being app-paintable stops GTK from drawing its own
    // background behind the page.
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
    // The function holds a bare pointer to this window, so it must not be called once the window
    // is gone.
    return [this](std::string_view text) { m_observer.on_page_message(m_label, text); };
}

bool GtkShellWindow::send_to_page(const std::string& message) {
    // Before attach there is no page, and the message is dropped, not queued. A result of true
    // means only that the page was handed the message, not that its script has run.
    if (!m_page) {
        return false;
    }
    m_page->send(message);
    return true;
}

// Call once, with a page that is not null: WebViews::create_view can return null, and the page is
// used here at once. A GtkWindow holds a single child.
void GtkShellWindow::attach(std::unique_ptr<PageView> page) {
    m_page = std::move(page);
    gtk_container_add(GTK_CONTAINER(m_window.get()), m_page->widget());
    gtk_widget_show(m_page->widget());

    auto on_delete = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto* self = static_cast<GtkShellWindow*>(data);
        // The observer may set prevent_default; TRUE then stops GTK's default handling, which
        // would destroy the window. Only the local event is read after the call.
        WindowEvent event{WindowEventKind::CloseRequested};
        self->m_observer.on_window_event(self->m_label, event);
        return event.prevent_default ? TRUE : FALSE;
    };
    auto on_state = +[](GtkWidget*, GdkEventWindowState* state, gpointer data) -> gboolean {
        auto* self = static_cast<GtkShellWindow*>(data);
        // The flags follow what the window manager reports, so they also cover changes the user
        // makes outside this class.
        self->m_minimized = state->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        self->m_maximized = state->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
        return FALSE;
    };
    auto on_destroy = +[](GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        // The observer may delete the window during this call, so nothing may touch self after it.
        self->m_observer.on_window_destroyed(*self);
    };
    // A frameless window has no border to resize it by, so a band along the edges of the page
    // starts the window manager's resize; the page does not see presses there.
    auto on_press = +[](GtkWidget* widget, GdkEventButton* press, gpointer data) -> gboolean {
        auto* self = static_cast<GtkShellWindow*>(data);
        const auto look = self->edge_under(widget, press->x, press->y);
        // GDK sends a double click as a further event of another type, so the type check lets only
        // the plain press start a resize.
        if (!look || press->button != GDK_BUTTON_PRIMARY || press->type != GDK_BUTTON_PRESS) {
            return FALSE;
        }
        // The drag wants root coordinates, while edge_under above takes ones relative to the page.
        gtk_window_begin_resize_drag(
            self->gtk_window(), look->edge, static_cast<gint>(press->button),
            static_cast<gint>(press->x_root), static_cast<gint>(press->y_root), press->time);
        return TRUE;
    };
    auto on_motion = +[](GtkWidget* widget, GdkEventMotion* motion, gpointer data) -> gboolean {
        auto* self = static_cast<GtkShellWindow*>(data);
        const auto look = self->edge_under(widget, motion->x, motion->y);
        const char* cursor = look ? look->cursor : nullptr;
        // Comparing addresses is enough, since each name is one literal in edge_look. Moving along
        // the left edge gives "w-resize" on each event, but only the first makes a cursor.
        if (cursor != self->m_edge_cursor) {
            self->m_edge_cursor = cursor;
            // Leaving the band: the default cursor until the page sets its own.
            auto made = cursor ? GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(
                                     gtk_widget_get_display(widget), cursor))
                               : GObjectPtr<GdkCursor>();
            gdk_window_set_cursor(motion->window, made.get());
        }
        // Inside the band the page gets no motion events, so it cannot replace the resize cursor
        // with its own.
        return look ? TRUE : FALSE;
    };
    m_connections.push_back(connect_signal(m_page->widget(), "button-press-event", on_press, this));
    m_connections.push_back(
        connect_signal(m_page->widget(), "motion-notify-event", on_motion, this));
    m_connections.push_back(connect_signal(m_window.get(), "delete-event", on_delete, this));
    m_connections.push_back(connect_signal(m_window.get(), "window-state-event", on_state, this));
    auto on_configure = +[](GtkWidget* widget, GdkEventConfigure*, gpointer data) -> gboolean {
        auto* self = static_cast<GtkShellWindow*>(data);
        if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) {
            int x = 0;
            int y = 0;
            // The origin is in logical pixels and takes in the window manager's frame.
            // outer_position falls back on it while the window is unmapped.
            gdk_window_get_root_origin(gdk_window, &x, &y);
            self->m_last_origin = {x, y};
        }
        return FALSE;
    };
    m_connections.push_back(connect_signal(m_window.get(), "destroy", on_destroy, this));
    m_connections.push_back(connect_signal(m_window.get(), "configure-event", on_configure, this));
}

std::optional<EdgeLook> GtkShellWindow::edge_under(GtkWidget* page, double x, double y) const {
    // With a frame the window manager offers its own borders, and a fixed or maximized window has
    // no edge to drag.
    if (!gtk_window_get_resizable(gtk_window()) || gtk_window_get_decorated(gtk_window()) ||
        m_maximized) {
        return std::nullopt;
    }
    return edge_look(edge_at(x, y, gtk_widget_get_allocated_width(page),
                             gtk_widget_get_allocated_height(page), k_resize_band));
}

void GtkShellWindow::present_initially(const WindowSpec& spec) {
    if (spec.visible) {
        gtk_widget_show(m_window.get());
        if (spec.focused) {
            gtk_window_present(gtk_window());
        }
    } else {
        // Realizing creates the GDK window without showing it, so set_position and current_monitor
        // have one to work with before the first show.
        gtk_widget_realize(m_window.get());
    }
}

void GtkShellWindow::show() {
    gtk_widget_show(m_window.get());
}

void GtkShellWindow::hide() {
    // A minimised window still counts as visible to GTK, so is_visible stays true after this kind
    // of hide.
    if (m_hide_minimises) {
        gtk_window_iconify(gtk_window());
        return;
    }
    gtk_widget_hide(m_window.get());
}

// Makes hide() minimise from now on, so the window can still be reached from the taskbar. A window
// that skips the taskbar is left alone, as it would have no entry there to restore it from.
void GtkShellWindow::keep_reachable() {
    if (gtk_window_get_skip_taskbar_hint(gtk_window())) {
        return;
    }
    m_hide_minimises = true;
    if (!gtk_widget_get_visible(m_window.get())) {
        // Iconifying before showing makes a hidden window appear already minimised instead of
        // opening on the screen first.
        gtk_window_iconify(gtk_window());
        gtk_widget_show(m_window.get());
    }
}

void GtkShellWindow::focus() {
    // Presenting also shows a hidden window and restores a minimised one.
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
    // Takes the same path as the user's close button: GTK sends a delete event, and the observer
    // can refuse it in on_delete. The destructor, in contrast, destroys the window without asking.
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
    // No press event is at hand here, so the drag starts from the pointer's current root position,
    // as if button 1 were held there.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_window(), 1, x, y, GDK_CURRENT_TIME);
    return {};
}

// GTK takes logical pixels; the pages give physical ones.
void GtkShellWindow::set_position(Point position) {
    const double scale = scale_factor();
    // The cast cuts toward zero: 301 at scale 2 becomes 150, which reads back as 300.
    const int x = static_cast<int>(position.x / scale);
    const int y = static_cast<int>(position.y / scale);
    gtk_window_move(gtk_window(), x, y);
    // GTK skips a move to the position it last asked for, although the user may have dragged
    // the window away since; the X window is moved directly so the move always happens.
    if (GdkWindow* gdk_window = gtk_widget_get_window(m_window.get())) {
        gdk_window_move(gdk_window, x, y);
        // Recorded at once, so that outer_position is right for a hidden window without waiting
        // for a configure event.
        m_last_origin = {x, y};
    }
}

void GtkShellWindow::set_size(Size size) {
    const double scale = scale_factor();
    // GTK accepts only sizes above zero, so each side must come to at least one logical pixel; 1
    // physical pixel at scale 2 would be cut to 0.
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

void GtkShellWindow::set_click_through(ClickThrough click_through) {
    if (click_through == ClickThrough::On) {
        // An empty input shape: the X server hands every pointer event to the window below.
        const std::unique_ptr<cairo_region_t, decltype(&cairo_region_destroy)> empty(
            cairo_region_create(), cairo_region_destroy);
        gtk_widget_input_shape_combine_region(m_window.get(), empty.get());
    } else {
        // A null region removes the empty shape, and the window takes pointer events again.
        gtk_widget_input_shape_combine_region(m_window.get(), nullptr);
    }
}

void GtkShellWindow::toggle_devtools() {
    // Needs attach to have run. Each call shows the inspector and leaves developer extras on.
    m_page->show_inspector();
}

std::expected<Point, std::string> GtkShellWindow::outer_position() const {
    // For a hidden window GTK answers the position it last asked for, not the one the user
    // dragged the window to.
    if (!gtk_widget_get_mapped(m_window.get()) && m_last_origin) {
        // The stored origin is logical: {100, 50} at scale 2 gives {200, 100}. Until a first
        // origin is stored, GTK's answer below is used.
        const double scale = scale_factor();
        return Point{m_last_origin->first * scale, m_last_origin->second * scale};
    }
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
    // GTK 3 scales by whole numbers. The value can change when the window moves to another
    // monitor, so it is read anew for each conversion.
    return gtk_widget_get_scale_factor(m_window.get());
}

std::optional<MonitorInfo> GtkShellWindow::current_monitor() const {
    GdkWindow* gdk_window = gtk_widget_get_window(m_window.get());
    GdkDisplay* display = gtk_widget_get_display(m_window.get());
    // A window not yet realized is on no monitor, so the primary one is used. A display may name
    // no primary, in which case the first monitor serves; with no monitor at all the result is
    // empty.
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
