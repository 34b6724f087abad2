/*
 * Wraps one top-level Win32 window that hosts a WebView2 page, and converts between the page's
 * logical pixels, the window's DPI and the system's physical pixels. Creation passes the object to
 * CreateWindowExW, after which window_proc finds it for each message and hands the message to
 * on_message. Methods mostly just ask the system for a change; the resulting messages then do the
 * layout, hit-testing and teardown. The web view members may be empty, so code that uses them
 * checks first. Close requests go through the observer, which can refuse them, and the observer is
 * also told when the window is destroyed.
 */
#include "shell/win32/window.hpp"

// After windows.h, which these need.
#include <dwmapi.h>
#include <shellscalingapi.h>

#include <windowsx.h>

#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"
#include "shell/window_edges.hpp"

namespace parlivo::shell::win32 {

namespace {

constexpr wchar_t k_window_class[] = L"ParlivoWindow";

}  // namespace

// Falls back to 96, the DPI of 100 % scale, for a null handle or when the system reports 0, so
// callers can scale without checking.
UINT window_dpi(HWND hwnd) {
    const UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// Logical to physical pixels, rounded to nearest: 800 at 144 DPI is 800 * 144 / 96 = 1200. MulDiv
// keeps a 64-bit intermediate, so the product does not overflow.
int scale(int logical, UINT dpi) {
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// Positions and sizes are in physical pixels of the virtual screen, so a monitor left of the
// primary one has a negative x. The work area is the monitor less the taskbar and docked bars.
// Yields nullopt for a null handle or a monitor the system no longer knows.
std::optional<MonitorInfo> monitor_info(HMONITOR monitor) {
    MONITORINFOEXW info{};
    // The size tells the system that this is the EX variant, which carries the device name;
    // without it the call fails.
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoW(monitor, &info)) {
        return std::nullopt;
    }
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    // The scale factor is taken from the horizontal value alone: 144 gives 1.5. A failed query
    // counts as 100 %.
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) {
        dpi_x = USER_DEFAULT_SCREEN_DPI;
    }
    const RECT& area = info.rcMonitor;
    const RECT& work = info.rcWork;
    return MonitorInfo{
        .name = platform::to_utf8(info.szDevice),
        .position = {static_cast<double>(area.left), static_cast<double>(area.top)},
        .size = {static_cast<double>(area.right - area.left),
                 static_cast<double>(area.bottom - area.top)},
        .scale_factor = static_cast<double>(dpi_x) / USER_DEFAULT_SCREEN_DPI,
        .work_position = {static_cast<double>(work.left), static_cast<double>(work.top)},
        .work_size = {static_cast<double>(work.right - work.left),
                      static_cast<double>(work.bottom - work.top)}};
}

// The returned class must be registered before create() runs, since create() names it by the same
// constant. That constant has static storage, so the name pointer stays valid in the returned
// copy. No background brush is set; WM_ERASEBKGND is answered in on_message.
WNDCLASSEXW Win32Window::window_class(HINSTANCE instance, HICON icon_big, HICON icon_small) {
    WNDCLASSEXW page_class{};
    page_class.cbSize = sizeof page_class;
    page_class.lpfnWndProc = window_proc;
    page_class.hInstance = instance;
    page_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    page_class.hIcon = icon_big;
    page_class.hIconSm = icon_small;
    page_class.lpszClassName = k_window_class;
    return page_class;
}

// Copies what the message handlers need before any window exists: CreateWindowExW already sends
// messages such as WM_NCCALCSIZE, which reads m_decorated. The observer is held by reference and
// must outlive the window.
Win32Window::Win32Window(const WindowSpec& spec, WindowObserver& observer)
    : m_observer(observer),
      m_label(spec.label),
      m_min_size(spec.min_size),
      m_resizable(spec.resizable),
      m_decorated(spec.decorations),
      m_activate_on_show(spec.focused) {}

// Builds the window without WS_VISIBLE, so it stays hidden until show(). The caller owns the
// object, and the system window holds only a raw pointer to it.
std::expected<std::unique_ptr<Win32Window>, std::string> Win32Window::create(
    const WindowSpec& spec, HINSTANCE instance, WindowObserver& observer) {
    std::unique_ptr<Win32Window> window(new Win32Window(spec, observer));
    DWORD style = WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    if (spec.shadow || spec.decorations) {
        // An overlapped window with a caption gets the system's shadow, snapping and default
        // placement; its frame is removed in WM_NCCALCSIZE while it is undecorated.
        style |= WS_OVERLAPPED | WS_CAPTION;
    } else {
        // A pop-up has no shadow; it starts at the screen's corner, and the page places it.
        style |= WS_POPUP;
    }
    // The thick frame lets the system size the window. Undecorated windows need it too, because
    // the hit-test codes from hit_test_edges start that same sizing.
    if (spec.resizable) {
        style |= WS_THICKFRAME;
    }
    // A tool window has no taskbar button; an app window gets one.
    DWORD ex_style = spec.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    if (spec.always_on_top) {
        ex_style |= WS_EX_TOPMOST;
    }
    if (spec.transparent) {
        // Nothing of the window's own is drawn: what the page leaves transparent shows the
        // desktop behind.
        ex_style |= WS_EX_NOREDIRECTIONBITMAP;
    }
    const std::wstring title = platform::to_wide(spec.title);
    HWND hwnd = CreateWindowExW(ex_style, k_window_class, title.c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, spec.width, spec.height, nullptr, nullptr, instance,
                                window.get());
    if (!hwnd) {
        return std::unexpected("cannot create window " + window->m_label + ": " +
                               platform::describe_last_error());
    }
    window->m_hwnd = hwnd;
    // Sizes are logical pixels; the window now knows its monitor's scale.
    const UINT dpi = window_dpi(hwnd);
    // The window was created with the logical numbers taken as physical, so it is resized here by
    // the DPI of the monitor it landed on. SWP_FRAMECHANGED makes the system send WM_NCCALCSIZE
    // again even if the size stays the same.
    SetWindowPos(hwnd, nullptr, 0, 0, scale(spec.width, dpi), scale(spec.height, dpi),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // With its frame removed, the window keeps the compositor's shadow only while some frame
    // reaches into the client area; one pixel at the bottom is enough.
    if (spec.shadow && !spec.decorations) {
        const MARGINS margins{0, 0, 0, 1};
        DwmExtendFrameIntoClientArea(hwnd, &margins);
    }
    return window;
}

// The message must be valid JSON, or the web view rejects it and this returns false. It is also
// false while there is no page; nothing is queued for later. True means the message was posted,
// not that the page handled it.
bool Win32Window::send_to_page(const std::string& message) {
    if (!m_webview.view) {
        return false;
    }
    // The page's message listener receives the parsed object as event.data.
    const std::wstring json = platform::to_wide(message);
    return SUCCEEDED(m_webview.view->PostWebMessageAsJson(json.c_str()));
}

// Close() shuts the browser side down before the references go. Calling this again does nothing,
// and the other methods then see an empty web view.
void Win32Window::close_webview() {
    if (m_webview.controller) {
        m_webview.controller->Close();
    }
    m_webview.view.reset();
    m_webview.controller.reset();
}

// Width in physical pixels of the strip where the undecorated window does its own edge
// hit-testing. It is 0 when the window is fixed in size, has a system frame or is maximised.
int Win32Window::resize_band() const {
    if (!m_resizable || m_decorated || IsZoomed(m_hwnd)) {
        return 0;
    }
    return scale(static_cast<int>(k_resize_band.band), window_dpi(m_hwnd));
}

void Win32Window::place_webview() {
    if (!m_webview.controller) {
        return;
    }
    // The web view covers the client area and takes every mouse message over it, so a band
    // along the edges stays outside it, where the window's own hit-test sees the mouse.
    RECT bounds{};
    GetClientRect(m_hwnd, &bounds);
    // A window no larger than two bands keeps its page at full size, as the inset would leave
    // nothing of it. With a band of 6, an 800 by 600 client area puts the page at 6,6 to 794,594.
    if (const int band = resize_band();
        band > 0 && bounds.right > 2 * band && bounds.bottom > 2 * band) {
        InflateRect(&bounds, -band, -band);
    }
    m_webview.controller->put_Bounds(bounds);
}

// Takes screen coordinates and makes them relative to the window's outer corner, which is also the
// client corner while undecorated. Nullopt leaves the answer to the system's default hit-test.
std::optional<LRESULT> Win32Window::hit_test_edges(POINT screen) const {
    const int band = resize_band();
    RECT rect{};
    if (band == 0 || !GetWindowRect(m_hwnd, &rect)) {
        return std::nullopt;
    }
    // The band arrives already scaled, while the corner length is still logical and needs the
    // factor here: 1.5 at 144 DPI.
    const double factor = static_cast<double>(window_dpi(m_hwnd)) / USER_DEFAULT_SCREEN_DPI;
    const EdgeBand physical{.band = static_cast<double>(band),
                            .corner = k_resize_band.corner * factor};
    switch (edge_at(screen.x - rect.left, screen.y - rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, physical)) {
        case Edge::left:
            return HTLEFT;
        case Edge::right:
            return HTRIGHT;
        case Edge::top:
            return HTTOP;
        case Edge::bottom:
            return HTBOTTOM;
        case Edge::top_left:
            return HTTOPLEFT;
        case Edge::top_right:
            return HTTOPRIGHT;
        case Edge::bottom_left:
            return HTBOTTOMLEFT;
        case Edge::bottom_right:
            return HTBOTTOMRIGHT;
        case Edge::none:
            break;
    }
    return std::nullopt;
}

// SW_SHOWNA shows the window without taking activation from the one the user is working in.
void Win32Window::show() {
    ShowWindow(m_hwnd, m_activate_on_show ? SW_SHOW : SW_SHOWNA);
}

void Win32Window::hide() {
    ShowWindow(m_hwnd, SW_HIDE);
}

void Win32Window::focus() {
    // A minimised window has to be restored first, since bringing it to the foreground does not
    // restore it.
    if (IsIconic(m_hwnd)) {
        ShowWindow(m_hwnd, SW_RESTORE);
    }
    SetForegroundWindow(m_hwnd);
    // Activation alone leaves the keyboard with the host window, so focus is passed on into the
    // page.
    if (m_webview.controller) {
        m_webview.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

void Win32Window::minimize() {
    ShowWindow(m_hwnd, SW_MINIMIZE);
}

void Win32Window::unminimize() {
    ShowWindow(m_hwnd, SW_RESTORE);
}

void Win32Window::toggle_maximize() {
    ShowWindow(m_hwnd, IsZoomed(m_hwnd) ? SW_RESTORE : SW_MAXIMIZE);
}

void Win32Window::close() {
    // Like the user's close: the window-event hook decides, after this call has answered.
    PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
}

// Centres within the work area of the nearest monitor, so the taskbar is left out. In a work area
// of 1920 by 1040 at 0,0, a window of 800 by 600 goes to 560,220. Adding the left and top edges
// keeps this right on monitors that do not start at 0,0.
void Win32Window::center() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT rect{};
    if (GetMonitorInfoW(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST), &info) &&
        GetWindowRect(m_hwnd, &rect)) {
        const RECT& work = info.rcWork;
        const int w = rect.right - rect.left;
        const int h = rect.bottom - rect.top;
        SetWindowPos(m_hwnd, nullptr, work.left + (work.right - work.left - w) / 2,
                     work.top + (work.bottom - work.top - h) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

std::expected<void, std::string> Win32Window::start_dragging() {
    // The system's own move loop, as if the press had been on a title bar. Posted, so it starts
    // after this call has answered and never runs inside the web view's callback.
    POINT cursor{};
    GetCursorPos(&cursor);
    // The move loop takes the mouse capture for itself, so any capture this thread holds is given
    // up first.
    ReleaseCapture();
    PostMessageW(m_hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
    return {};
}

// Physical screen pixels, as outer_position() reports them; fractions are cut off.
void Win32Window::set_position(Point position) {
    SetWindowPos(m_hwnd, nullptr, static_cast<int>(position.x), static_cast<int>(position.y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Sets the outer size in physical pixels, frame included, unlike the logical size given at
// creation.
void Win32Window::set_size(Size size) {
    SetWindowPos(m_hwnd, nullptr, 0, 0, static_cast<int>(size.width), static_cast<int>(size.height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The flag must change before SetWindowPos, whose SWP_FRAMECHANGED sends WM_NCCALCSIZE, where the
// flag decides whether the frame is kept. The page is placed again afterwards because the resize
// band depends on the flag as well.
void Win32Window::set_decorations(bool decorated) {
    m_decorated = decorated;
    SetWindowPos(m_hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    place_webview();
}

// SWP_NOZORDER is left out on purpose: the insert-after handle is what switches the topmost state.
void Win32Window::set_always_on_top(bool on_top) {
    SetWindowPos(m_hwnd, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32Window::set_click_through(ClickThrough click_through) {
    // A layered, transparent window is skipped by hit-testing: clicks, the wheel and hover go
    // to the window below.
    constexpr LONG_PTR k_through = WS_EX_LAYERED | WS_EX_TRANSPARENT;
    const LONG_PTR ex_style = GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE);
    if (click_through == ClickThrough::On) {
        SetWindowLongPtrW(m_hwnd, GWL_EXSTYLE, ex_style | k_through);
        // A layered window without attributes is never drawn.
        SetLayeredWindowAttributes(m_hwnd, 0, 255, LWA_ALPHA);
    } else {
        SetWindowLongPtrW(m_hwnd, GWL_EXSTYLE, ex_style & ~k_through);
    }
}

void Win32Window::toggle_devtools() {
    if (m_webview.view) {
        m_webview.view->OpenDevToolsWindow();
    }
}

std::expected<Point, std::string> Win32Window::outer_position() const {
    RECT rect{};
    if (!GetWindowRect(m_hwnd, &rect)) {
        return std::unexpected(std::string("cannot read the window's position"));
    }
    return Point{static_cast<double>(rect.left), static_cast<double>(rect.top)};
}

// Screen position of the client area's top left corner. The outer read serves only to report a
// window that cannot be read.
std::expected<Point, std::string> Win32Window::inner_position() const {
    auto outer = outer_position();
    if (!outer) {
        return outer;
    }
    POINT origin{0, 0};
    ClientToScreen(m_hwnd, &origin);
    return Point{static_cast<double>(origin.x), static_cast<double>(origin.y)};
}

namespace {

std::expected<Size, std::string> size_of(const RECT& rect, BOOL read) {
    if (!read) {
        return std::unexpected(std::string("cannot read the window's size"));
    }
    return Size{static_cast<double>(rect.right - rect.left),
                static_cast<double>(rect.bottom - rect.top)};
}

}  // namespace

std::expected<Size, std::string> Win32Window::outer_size() const {
    RECT rect{};
    const BOOL read = GetWindowRect(m_hwnd, &rect);
    return size_of(rect, read);
}

std::expected<Size, std::string> Win32Window::inner_size() const {
    RECT rect{};
    const BOOL read = GetClientRect(m_hwnd, &rect);
    return size_of(rect, read);
}

double Win32Window::scale_factor() const {
    return static_cast<double>(window_dpi(m_hwnd)) / USER_DEFAULT_SCREEN_DPI;
}

std::optional<MonitorInfo> Win32Window::current_monitor() const {
    return monitor_info(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST));
}

bool Win32Window::is_visible() const {
    return IsWindowVisible(m_hwnd) != 0;
}

bool Win32Window::is_minimized() const {
    return IsIconic(m_hwnd) != 0;
}

bool Win32Window::is_maximized() const {
    return IsZoomed(m_hwnd) != 0;
}

bool Win32Window::is_focused() const {
    return GetForegroundWindow() == m_hwnd;
}

bool Win32Window::is_decorated() const {
    return m_decorated;
}

bool Win32Window::is_resizable() const {
    return m_resizable;
}

bool Win32Window::is_always_on_top() const {
    return (GetWindowLongPtrW(m_hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

// The buffer has one extra character for the terminating null that GetWindowTextW writes. The call
// returns the count without it, so the resize trims it again: a title of 5 letters reads into 6
// and ends at 5.
std::string Win32Window::title() const {
    std::wstring title(static_cast<size_t>(GetWindowTextLengthW(m_hwnd)) + 1, L'\0');
    title.resize(
        static_cast<size_t>(GetWindowTextW(m_hwnd, title.data(), static_cast<int>(title.size()))));
    return platform::to_utf8(title);
}

// Runs the observer synchronously and returns whether it set prevent_default on the event.
bool Win32Window::fire(WindowEventKind kind) {
    WindowEvent event{kind};
    m_observer.on_window_event(m_label, event);
    return event.prevent_default;
}

// Messages for which no object is found go to the system's default handling.
LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* window = window_object<Win32Window>(hwnd, msg, lparam);
    if (!window) {
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    // WM_NCCREATE comes while CreateWindowExW is still running, before create() can store the
    // handle. It is set here because on_message works with m_hwnd from this message on.
    if (msg == WM_NCCREATE) {
        window->m_hwnd = hwnd;
    }
    return window->on_message(msg, wparam, lparam);
}

// A case that returns has fully handled its message; one that breaks falls through to the default
// procedure at the end.
LRESULT Win32Window::on_message(UINT msg, WPARAM wparam, LPARAM lparam) {
    HWND hwnd = m_hwnd;
    ICoreWebView2Controller* controller = m_webview.controller.get();
    switch (msg) {
        case WM_NCCALCSIZE:
            // Returning 0 with the proposed rectangle unchanged makes the client area equal to the
            // window, which removes caption and frame.
            if (wparam && !m_decorated) {
                // The client area takes the whole window. A maximised window hangs over the
                // monitor by its frame, so that much is taken back.
                if (IsZoomed(hwnd)) {
                    auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
                    const UINT dpi = window_dpi(hwnd);
                    // The padding metric exists only as SM_CXPADDEDBORDER and serves both axes. If
                    // frame and padding add up to 8, a window from -8 to 1928 gets a client area
                    // from 0 to 1920.
                    const int frame_x = GetSystemMetricsForDpi(SM_CXFRAME, dpi) +
                                        GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
                    const int frame_y = GetSystemMetricsForDpi(SM_CYFRAME, dpi) +
                                        GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
                    params->rgrc[0].left += frame_x;
                    params->rgrc[0].right -= frame_x;
                    params->rgrc[0].top += frame_y;
                    params->rgrc[0].bottom -= frame_y;
                }
                return 0;
            }
            break;
        // Claims the background is erased, so nothing is painted before the page draws and
        // resizing does not flicker.
        case WM_ERASEBKGND:
            return 1;
        case WM_GETMINMAXINFO:
            if (m_min_size) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                const UINT dpi = window_dpi(hwnd);
                // The limit is on the outer size and is scaled on each request, so it follows the
                // window from one monitor to another.
                info->ptMinTrackSize.x = scale(m_min_size->first, dpi);
                info->ptMinTrackSize.y = scale(m_min_size->second, dpi);
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            // The system's suggested rectangle keeps the logical size at the new DPI. The resize
            // it causes sends WM_SIZE, which places the page with a band for that DPI.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_NCHITTEST:
            // The GET_ macros keep the sign; coordinates are negative on monitors left of or above
            // the primary one.
            if (auto edge = hit_test_edges(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)})) {
                return *edge;
            }
            break;
        case WM_SIZE:
            place_webview();
            return 0;
        case WM_MOVE:
            // The web view positions its own pop-ups, such as drop-down lists, on the screen and
            // must be told when its parent moves.
            if (controller) {
                controller->NotifyParentWindowPositionChanged();
            }
            return 0;
        case WM_ACTIVATE:
            // The default handling would put the keyboard focus on the host window; here it goes
            // to the page on activation.
            if (LOWORD(wparam) != WA_INACTIVE && controller) {
                controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
            return 0;
        case WM_CLOSE:
            // Both the user's close and close() arrive here. Returning 0 skips the default, which
            // would destroy the window even if the observer refused.
            if (!fire(WindowEventKind::CloseRequested)) {
                DestroyWindow(hwnd);
            }
            return 0;
        case WM_DESTROY:
            if (m_webview.controller) {
                m_webview.controller->Close();
            }
            // Detaches the object from the handle before the observer is told. Nothing of the
            // object is touched after that call, so the observer may release it there.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            m_observer.on_window_destroyed(*this);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace parlivo::shell::win32
