// Windows shell: Win32 windows, one WebView2 controller each (both from one environment, so they
// share the browser processes), a notification-area icon, and the thread's message loop as the
// UI thread.

#include <windows.h>
// After windows.h, which these need.
#include <dwmapi.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diag/paths.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop.hpp"
#include "shell/embedded_icons.hpp"
#include "base/identity.hpp"
#include "shell/win32/app_origin.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/webview2_api.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace parlivo::shell {

namespace {

using win32::ComPtr;
using win32::CoTaskString;
using win32::is_app_url;
using win32::is_web_url;
using win32::make_handler;
using win32::to_utf8;
using win32::to_wide;

// Private messages from the WM_APP range, which the system leaves to applications. The first two
// go to the message window; the third is what the notification area sends to the tray window for
// the icon.
constexpr UINT k_msg_run_tasks = WM_APP + 1;
constexpr UINT k_msg_quit = WM_APP + 2;
constexpr UINT k_msg_tray = WM_APP + 3;
constexpr UINT k_tray_icon_id = 1;
// The limit of one pump_until call, not of a whole operation: attach_webview waits twice, so a
// window can take up to two of these before it fails.
constexpr auto k_webview_timeout = std::chrono::seconds(60);

constexpr wchar_t k_window_class[] = L"ParlivoWindow";
constexpr wchar_t k_message_class[] = L"ParlivoMessages";
constexpr wchar_t k_tray_class[] = L"ParlivoTray";

void open_in_browser(std::wstring_view uri) {
    // ShellExecuteW needs a terminated string, which a view does not promise.
    const std::wstring copy(uri);
    ShellExecuteW(nullptr, L"open", copy.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

UINT window_dpi(HWND hwnd) {
    // The call answers 0 for a window it does not know; that and a null window both fall back to
    // 96, which means a scale of 1.
    const UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

int scale(int logical, UINT dpi) {
    // MulDiv rounds to the nearest whole number and keeps the product in 64 bits. At 144 dpi, 800
    // becomes 1200 and 5 becomes 8 (from 7.5).
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// An icon from a PNG image (the format icon resources have allowed since Windows Vista).
HICON icon_from_png(std::span<const std::uint8_t> png, int size) {
    if (png.empty()) {
        return nullptr;
    }
    // The function takes a non-const pointer but only reads the image. The picture is stretched to
    // the requested size, and a null result means that it could not be made into an icon.
    return CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()),
                                    TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
}

// An icon from square RGBA pixels.
HICON icon_from_rgba(std::span<const std::uint8_t> rgba, int size) {
    // Each pixel takes four bytes, so a size of 32 needs at least 4096. The cast makes the whole
    // product a size_t, and the check keeps the copy loop below inside the span.
    if (size <= 0 || rgba.size() < static_cast<size_t>(size) * size * 4) {
        return nullptr;
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;  // top-down rows, as the pixels are stored
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    // The bitmap owns the memory that bits points to, so the pixels must be written before the
    // bitmap is deleted.
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                     &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color || !bits) {
        return nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    for (size_t i = 0; i < static_cast<size_t>(size) * size; ++i) {
        // The masks above describe a little-endian 32-bit pixel, which lies in memory as blue,
        // green, red, alpha. Red and blue therefore change places: the opaque red FF 00 00 FF is
        // written as 00 00 FF FF.
        out[i * 4 + 0] = rgba[i * 4 + 2];
        out[i * 4 + 1] = rgba[i * 4 + 1];
        out[i * 4 + 2] = rgba[i * 4 + 0];
        out[i * 4 + 3] = rgba[i * 4 + 3];
    }
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect makes its own copies of both bitmaps, so these are deleted whether or not
    // it succeeded.
    DeleteObject(color);
    DeleteObject(mask);
    return icon;
}

// The state of one window. Its address is stored in the window's user data and is used by every
// message, so the object must not move while the window exists.
struct WinPage {
    std::string label;
    HWND hwnd = nullptr;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    std::optional<std::pair<int, int>> min_size;  // logical pixels
    // Recorded at creation for isResizable to report; what the user can really do comes from the
    // window style set at the same time.
    bool resizable = true;
    // Read on each WM_NCCALCSIZE, so a change shows only after the frame has been recalculated, as
    // setDecorations has it done.
    bool decorated = false;
    // Taken from the spec's focused flag. It decides whether a later "show" activates the window
    // or leaves the focus where it is.
    bool activate_on_show = true;
    // The way from the static window procedure back to the shell. It is set before the window is
    // created, because messages arrive during the creation.
    class Win32Shell* shell = nullptr;
};

// Windows, pages and tray belong to the UI thread, the one that calls init and run. Other threads
// get their work there through post_to_ui, whose queue has its own lock. The order is init, then
// the windows and the tray, then run, which ends in cleanup.
class Win32Shell final : public DesktopShell {
  public:
    explicit Win32Shell(const ShellOptions& options) : m_options(options) {}
    ~Win32Shell() override;

    std::expected<void, std::string> init();

    void post_to_ui(std::function<void()> task) override;
    bool send_to_page(std::string_view label, const std::string& message) override;
    std::vector<std::string> page_labels() const override;
    std::expected<Json, std::string> window_operation(std::string_view label,
                                                      std::string_view operation,
                                                      const Json& args) override;
    void request_exit(int status) override;

    void set_page_message_handler(PageMessageHandler handler) override {
        m_page_handler = std::move(handler);
    }
    void set_window_event_hook(WindowEventHook hook) override { m_window_hook = std::move(hook); }
    std::expected<void, std::string> create_window(const WindowSpec& spec) override;
    std::expected<void, std::string> create_tray(TraySpec spec) override;
    int run() override;

  private:
    static LRESULT CALLBACK page_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK tray_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

    LRESULT on_page_message(WinPage& page, UINT msg, WPARAM wparam, LPARAM lparam);
    void on_tray_message(LPARAM lparam);
    void show_tray_menu();
    bool add_tray_icon();
    void run_tasks();
    void fire(WinPage& page, WindowEventKind kind, bool* prevented = nullptr);
    void forget(WinPage* page);
    void cleanup();
    // Runs the message loop until `done` answers true; false on timeout or a quit request.
    bool pump_until(const std::function<bool()>& done);

    std::expected<void, std::string> attach_webview(WinPage& page, std::string_view url);
    void serve_resource(ICoreWebView2WebResourceRequestedEventArgs* args);

    WinPage* find(std::string_view label) const;
    Json monitor_json(HMONITOR monitor) const;

    ShellOptions m_options;
    HINSTANCE m_instance = GetModuleHandleW(nullptr);
    bool m_com_initialized = false;
    // Null until init creates it. Until then post_to_ui can only queue.
    HWND m_message_window = nullptr;
    HICON m_icon_big = nullptr;
    HICON m_icon_small = nullptr;
    // Shared by all pages: it creates their controllers and also the responses that serve_resource
    // gives.
    ComPtr<ICoreWebView2Environment> m_environment;

    // Held by pointer so that a page keeps its address when the vector grows or another page is
    // erased.
    std::vector<std::unique_ptr<WinPage>> m_pages;
    PageMessageHandler m_page_handler;
    WindowEventHook m_window_hook;

    // Kept after the tray is created, because the menu's answer is an index into its items and the
    // tooltip is needed again when the icon is re-added.
    TraySpec m_tray;
    HWND m_tray_window = nullptr;
    HMENU m_tray_menu = nullptr;
    HICON m_tray_icon = nullptr;
    bool m_tray_added = false;
    // Zero until create_tray registers the message. Zero is also WM_NULL, so tray_proc tests for
    // it before it compares.
    UINT m_taskbar_created = 0;

    // Guards m_tasks and m_wake_pending together. They must change under one lock, or a task could
    // be queued with no message on its way to run it.
    std::mutex m_tasks_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_wake_pending = false;

    int m_exit_status = 0;
    // Set when pump_until has taken WM_QUIT off the queue. That message comes only once, so run
    // has to look here before it waits for it.
    bool m_quit_seen = false;
};

Win32Shell::~Win32Shell() {
    cleanup();
}

// Runs at the end of run, in the destructor and when request_exit cannot reach the loop, so it has
// to be repeatable: the tray flag is cleared and the pointers are reset, and a second pass finds
// nothing to do. The pages stay in m_pages and their windows are not destroyed here.
void Win32Shell::cleanup() {
    if (m_tray_added) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = m_tray_window;
        data.uID = k_tray_icon_id;
        Shell_NotifyIconW(NIM_DELETE, &data);
        m_tray_added = false;
    }
    for (auto& page : m_pages) {
        if (page->controller) {
            // Close shuts the web view down explicitly. Releasing the pointers alone would leave
            // that to whoever drops the last reference. The environment goes last, after the
            // controllers made from it.
            page->controller->Close();
        }
        page->view.reset();
        page->controller.reset();
    }
    m_environment.reset();
}

std::expected<void, std::string> Win32Shell::init() {
    // The runtime check comes first: it needs no window, so it also answers without a display.
    auto loader = win32::prepare_webview2();
    if (!loader) {
        return std::unexpected(loader.error());
    }
    // WebView2 needs a single-threaded apartment with a message loop, and its callbacks arrive
    // through that loop. The call fails if this thread has already joined a multithreaded
    // apartment; if it is already single-threaded, the result is a success.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) {
        return std::unexpected("cannot initialise COM: " + win32::describe_hresult(com));
    }
    m_com_initialized = true;

    // The two images are 32 and 16 pixels wide, but the system metrics decide the final size. If
    // an image cannot be used the handle is null, and the class falls back to a default icon.
    m_icon_big = icon_from_png(embedded::icon_32_png(), GetSystemMetrics(SM_CXICON));
    m_icon_small = icon_from_png(embedded::icon_16_png(), GetSystemMetrics(SM_CXSMICON));

    WNDCLASSEXW page_class{};
    page_class.cbSize = sizeof page_class;
    page_class.lpfnWndProc = page_proc;
    page_class.hInstance = m_instance;
    page_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    page_class.hIcon = m_icon_big;
    page_class.hIconSm = m_icon_small;
    page_class.lpszClassName = k_window_class;
    WNDCLASSEXW message_class{};
    message_class.cbSize = sizeof message_class;
    message_class.lpfnWndProc = message_proc;
    message_class.hInstance = m_instance;
    message_class.lpszClassName = k_message_class;
    // Starts from the message class, so size, instance and the empty drawing fields are the same;
    // only the procedure and the name differ.
    WNDCLASSEXW tray_class = message_class;
    tray_class.lpfnWndProc = tray_proc;
    tray_class.lpszClassName = k_tray_class;
    if (!RegisterClassExW(&page_class) || !RegisterClassExW(&message_class) ||
        !RegisterClassExW(&tray_class)) {
        return std::unexpected("cannot register the window classes: " +
                               win32::describe_hresult(HRESULT_FROM_WIN32(GetLastError())));
    }
    // The one way onto the UI thread: tasks queued here are run by this window's messages.
    m_message_window = CreateWindowExW(0, k_message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, m_instance, this);
    if (!m_message_window) {
        return std::unexpected("cannot create the message window: " +
                               win32::describe_hresult(HRESULT_FROM_WIN32(GetLastError())));
    }

    auto folder = diag::app_data_folder(k_identity);
    if (!folder) {
        return std::unexpected(std::string("cannot find the per-user data folder"));
    }
    const auto user_data = *folder / "WebView2";
    std::error_code ignored;
    // A failure here is not reported on its own. The steps below go on with the same path.
    std::filesystem::create_directories(user_data, ignored);

    // E_PENDING stands for "no answer yet". The handler overwrites it on this thread while
    // pump_until dispatches messages, so it needs no lock.
    HRESULT created = E_PENDING;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        webview2::k_iid_environment_completed_handler,
        [this, &created](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            // A success that brings no object is turned into an error, so past the checks below
            // m_environment is not null.
            created = SUCCEEDED(result) && !environment ? E_POINTER : result;
            if (SUCCEEDED(created)) {
                // COM only lends a callback its arguments, so the shell needs a reference of its
                // own to use the environment after this returns.
                m_environment = ComPtr<ICoreWebView2Environment>::share(environment);
            }
            return S_OK;
        });
    HRESULT started =
        loader->create_environment(nullptr, user_data.c_str(), nullptr, handler.get());
    if (FAILED(started)) {
        return std::unexpected("cannot create the WebView2 environment: " +
                               win32::describe_hresult(started));
    }
    // The wait also ends when a quit request arrives, and that takes this same path.
    if (!pump_until([&] { return created != E_PENDING; })) {
        return std::unexpected(std::string("timed out creating the WebView2 environment"));
    }
    if (FAILED(created)) {
        return std::unexpected("cannot create the WebView2 environment: " +
                               win32::describe_hresult(created));
    }
    return {};
}

// Lets asynchronous WebView2 calls be used as if they were blocking. While it waits it dispatches
// every message of the thread, so window events, queued tasks and page messages can run inside it;
// callers must expect the shell's state to change during the call.
bool Win32Shell::pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + k_webview_timeout;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once a quit has been seen, a later wait gives up at once unless its condition already
        // holds. Less than a millisecond left is rounded down to 0 and counts as a timeout.
        if (left.count() <= 0 || m_quit_seen) {
            return false;
        }
        // Sleeps until a message arrives or the time is up. MWMO_INPUTAVAILABLE also wakes it for
        // messages that were already in the queue; without it, one seen by an earlier peek could
        // be left waiting.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG msg;
        // The condition is tested again before each message, so nothing more is dispatched once
        // the answer is there.
        while (!done() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The peek has removed the quit message, so the fact and its status are kept for
                // run, which returns that status.
                m_quit_seen = true;
                m_exit_status = static_cast<int>(msg.wParam);
                return false;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

// Can be called from any thread. The task runs later, even when the caller is the UI thread
// already, and tasks start in the order in which they were queued.
void Win32Shell::post_to_ui(std::function<void()> task) {
    std::lock_guard lock(m_tasks_mutex);
    m_tasks.push_back(std::move(task));
    // One wake-up message at a time; a failed post is retried by the next task.
    if (!m_wake_pending && m_message_window) {
        m_wake_pending = PostMessageW(m_message_window, k_msg_run_tasks, 0, 0) != 0;
    }
}

void Win32Shell::run_tasks() {
    std::deque<std::function<void()>> batch;
    {
        // Taking the queue and clearing the flag under one lock means that a task posted at this
        // moment either belongs to this batch or sends a new wake-up message.
        std::lock_guard lock(m_tasks_mutex);
        batch.swap(m_tasks);
        m_wake_pending = false;
    }
    // The lock is free here, so a task may post further tasks; those go into the next batch. If a
    // task enters pump_until, that next batch can run before the rest of this one.
    for (auto& task : batch) {
        task();
    }
}

LRESULT CALLBACK Win32Shell::message_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        // The pointer given to CreateWindowExW arrives with this message. Storing it now lets the
        // messages that follow find the shell.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == k_msg_run_tasks) {
        self->run_tasks();
        return 0;
    }
    if (msg == k_msg_quit) {
        // PostQuitMessage acts on the calling thread's queue. That is why request_exit posts a
        // message to this window instead of calling it directly.
        PostQuitMessage(static_cast<int>(wparam));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Null when no page has the label. A pointer from here stays good until the window is destroyed
// and the next batch of tasks has run, so it should not be kept.
WinPage* Win32Shell::find(std::string_view label) const {
    for (const auto& page : m_pages) {
        if (page->label == label) {
            return page.get();
        }
    }
    return nullptr;
}

bool Win32Shell::send_to_page(std::string_view label, const std::string& message) {
    WinPage* page = find(label);
    // A page has no view until attach_webview has got that far, and messages sent before then are
    // refused.
    if (!page || !page->view) {
        return false;
    }
    // The page's message listener receives the parsed object as event.data.
    return SUCCEEDED(page->view->PostWebMessageAsJson(to_wide(message).c_str()));
}

std::vector<std::string> Win32Shell::page_labels() const {
    std::vector<std::string> labels;
    for (const auto& page : m_pages) {
        labels.push_back(page->label);
    }
    return labels;
}

void Win32Shell::fire(WinPage& page, WindowEventKind kind, bool* prevented) {
    // The event lives on the stack and the label is copied, so the hook may destroy the window or
    // change the page list and the answer can still be read afterwards. Without a hook the event
    // keeps its initial state.
    WindowEvent event{kind};
    if (m_window_hook) {
        const std::string label = page.label;
        m_window_hook(label, event);
    }
    if (prevented) {
        *prevented = event.prevent_default;
    }
}

void Win32Shell::forget(WinPage* page) {
    // A page that is not in the list is left alone; its owner is then elsewhere, as during
    // creation before create_window has stored it.
    auto it = std::find_if(m_pages.begin(), m_pages.end(),
                           [&](const auto& p) { return p.get() == page; });
    if (it == m_pages.end()) {
        return;
    }
    // The window procedure that got here still uses the page: free it after it returns.
    std::shared_ptr<WinPage> retired(std::move(*it));
    m_pages.erase(it);
    // The task does nothing itself. Its capture holds the page, which is freed when run_tasks
    // drops the batch. A shared pointer is used because std::function needs a callable that can be
    // copied.
    post_to_ui([retired] {});
}

// Creates the window, sizes it for its monitor, attaches the web view and only then shows it. It
// blocks in attach_webview while messages go on being dispatched, so it belongs on the UI thread
// after init.
std::expected<void, std::string> Win32Shell::create_window(const WindowSpec& spec) {
    auto page = std::make_unique<WinPage>();
    page->label = std::string(spec.label);
    page->min_size = spec.min_size;
    page->resizable = spec.resizable;
    page->decorated = spec.decorations;
    page->activate_on_show = spec.focused;
    page->shell = this;

    // WS_CLIPCHILDREN keeps the window from painting over the web view, which is its child window.
    DWORD style = WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    if (spec.shadow || spec.decorations) {
        // An overlapped window with a caption gets the system's shadow, snapping and default
        // placement; its frame is removed in WM_NCCALCSIZE while it is undecorated.
        style |= WS_OVERLAPPED | WS_CAPTION;
    } else {
        // A pop-up has no shadow; it starts at the screen's corner, and the page places it.
        style |= WS_POPUP;
    }
    if (spec.resizable) {
        style |= WS_THICKFRAME;
    }
    // A tool window has no taskbar button and is left out of Alt+Tab; WS_EX_APPWINDOW asks for a
    // button even where the system would give none.
    DWORD ex_style = spec.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    if (spec.always_on_top) {
        ex_style |= WS_EX_TOPMOST;
    }
    if (spec.transparent) {
        // Nothing of the window's own is drawn: what the page leaves transparent shows the
        // desktop behind.
        ex_style |= WS_EX_NOREDIRECTIONBITMAP;
    }
    const std::wstring title = to_wide(spec.title);
    // The page is passed as the creation parameter, and page_proc stores it in the window before
    // this call returns. The procedure then runs for a page that is not yet in m_pages, so find
    // does not know its label while these first events fire.
    HWND hwnd = CreateWindowExW(ex_style, k_window_class, title.c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, spec.width, spec.height, nullptr, nullptr,
                                m_instance, page.get());
    if (!hwnd) {
        return std::unexpected("cannot create window " + page->label + ": " +
                               win32::describe_hresult(HRESULT_FROM_WIN32(GetLastError())));
    }
    page->hwnd = hwnd;
    // Sizes are logical pixels; the window now knows its monitor's scale.
    const UINT dpi = window_dpi(hwnd);
    // A spec of 800 by 600 becomes 1200 by 900 at 144 dpi. SWP_FRAMECHANGED makes the system send
    // WM_NCCALCSIZE again, so the frame is taken off an undecorated window even if the size stays
    // the same.
    SetWindowPos(hwnd, nullptr, 0, 0, scale(spec.width, dpi), scale(spec.height, dpi),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (spec.shadow && !spec.decorations) {
        // The compositor draws a shadow only for a window with some frame left. One pixel at the
        // bottom is enough for that and stays hardly visible.
        const MARGINS margins{0, 0, 0, 1};
        DwmExtendFrameIntoClientArea(hwnd, &margins);
    }

    WinPage* raw = page.get();
    // The page has to be in the list before the web view is attached: the wait inside dispatches
    // messages that look pages up, and the failure path below relies on forget finding it. The raw
    // pointer stays good because the list holds pointers.
    m_pages.push_back(std::move(page));
    if (auto attached = attach_webview(*raw, win32::page_url(spec.page)); !attached) {
        // This sends WM_DESTROY before it returns, which closes the controller, fires Destroyed
        // and takes the page off the list. The page must not be used after it.
        DestroyWindow(hwnd);
        return attached;
    }
    if (spec.visible) {
        ShowWindow(hwnd, spec.focused ? SW_SHOW : SW_SHOWNA);
        if (spec.focused) {
            SetForegroundWindow(hwnd);
        }
    }
    return {};
}

// The order matters: controller, view, settings, event handlers, label script, and navigation
// last, so that the first document already meets the handlers and the script. On failure it leaves
// everything in place, and create_window destroys the window.
std::expected<void, std::string> Win32Shell::attach_webview(WinPage& page, std::string_view url) {
    const std::string fail = "cannot create the web view of window " + page.label + ": ";
    HRESULT created = E_PENDING;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        webview2::k_iid_controller_completed_handler,
        [&page, &created](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
            created = SUCCEEDED(result) && !controller ? E_POINTER : result;
            if (SUCCEEDED(created)) {
                page.controller = ComPtr<ICoreWebView2Controller>::share(controller);
            }
            return S_OK;
        });
    HRESULT started = m_environment->CreateCoreWebView2Controller(page.hwnd, handler.get());
    if (FAILED(started)) {
        return std::unexpected(fail + win32::describe_hresult(started));
    }
    if (!pump_until([&] { return created != E_PENDING; })) {
        return std::unexpected(fail + "timed out");
    }
    if (FAILED(created)) {
        return std::unexpected(fail + win32::describe_hresult(created));
    }
    // The view comes from the controller, not from the callback. From here on send_to_page accepts
    // messages for this page.
    if (FAILED(page.controller->get_CoreWebView2(page.view.put())) || !page.view) {
        return std::unexpected(fail + "no web view behind the controller");
    }

    if (auto controller2 =
            page.controller.query<ICoreWebView2Controller2>(webview2::k_iid_controller2)) {
        // Alpha 0 lets the window behind show wherever the page paints nothing. A runtime without
        // this interface keeps its default background, and the window still works.
        controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
    RECT bounds{};
    // WM_SIZE messages that came before there was a controller had nothing to resize, so the view
    // gets its first size here.
    GetClientRect(page.hwnd, &bounds);
    page.controller->put_Bounds(bounds);
    page.controller->put_IsVisible(TRUE);

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(page.view->get_Settings(settings.put())) && settings) {
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDevToolsEnabled(TRUE);
        // Host objects are switched off because the page talks to the program through web messages
        // alone. A failure to get the settings is not an error; the defaults stay.
        settings->put_AreHostObjectsAllowed(FALSE);
    }

    // The token is meant for removing a handler later. Nothing here removes one, so each
    // registration below may overwrite the last token; the handlers live as long as the view.
    EventRegistrationToken token{};
    const std::string origin_filter = std::string(win32::k_app_origin_win32) + "/*";
    // The event is raised only for addresses that match a filter, so without this call the handler
    // below would never run. The filter is the app's origin followed by a wildcard for any path,
    // and it covers every kind of resource.
    page.view->AddWebResourceRequestedFilter(to_wide(origin_filter).c_str(),
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    page.view->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            webview2::k_iid_web_resource_requested_handler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                // The handler holds a plain pointer to the shell. That works because cleanup,
                // which the destructor calls, closes and releases the views while the shell still
                // exists.
                serve_resource(args);
                return S_OK;
            })
            .get(),
        &token);

    // Navigation stays on the app's origin; web addresses the user follows open in the browser.
    page.view->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            webview2::k_iid_navigation_starting_handler,
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                CoTaskString uri;
                args->get_Uri(uri.put());
                if (is_app_url(uri.view())) {
                    return S_OK;
                }
                // The navigation is cancelled before the address is looked at further. A link the
                // user clicked then opens in the browser, while a redirect made by a script is
                // simply dropped.
                args->put_Cancel(TRUE);
                BOOL user = FALSE;
                args->get_IsUserInitiated(&user);
                if (user && is_web_url(uri.view())) {
                    open_in_browser(uri.view());
                }
                return S_OK;
            })
            .get(),
        &token);
    page.view->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            webview2::k_iid_new_window_requested_handler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                // Marking the request as handled without supplying a window means that none opens;
                // otherwise the runtime would open one of its own. An address on the app's origin
                // is dropped here as well.
                args->put_Handled(TRUE);
                CoTaskString uri;
                args->get_Uri(uri.put());
                BOOL user = FALSE;
                args->get_IsUserInitiated(&user);
                if (user && is_web_url(uri.view())) {
                    open_in_browser(uri.view());
                }
                return S_OK;
            })
            .get(),
        &token);

    // The message handler keeps a copy of the label rather than a reference to the page, so it
    // does not depend on the page's lifetime.
    const std::string label = page.label;
    page.view->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            webview2::k_iid_web_message_received_handler,
            [this, label](ICoreWebView2*,
                          ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                // Only the app's own pages may use the bridge.
                CoTaskString source;
                if (FAILED(args->get_Source(source.put())) || !is_app_url(source.view()) ||
                    !m_page_handler) {
                    return S_OK;
                }
                CoTaskString text;
                if (FAILED(args->TryGetWebMessageAsString(text.put()))) {
                    return S_OK;  // the bridge speaks strings only
                }
                // This runs inside the web view's own callback. Operations that would destroy the
                // window or start a modal loop from here, such as close and startDragging, are
                // therefore posted as messages.
                m_page_handler(label, to_utf8(text.view()));
                return S_OK;
            })
            .get(),
        &token);

    // The page learns its window's label before any of its scripts run.
    HRESULT script_added = E_PENDING;
    // The script applies to documents created after it has been registered, and registration is
    // asynchronous. The code waits for it to finish before it navigates; otherwise the first page
    // could start without its label.
    HRESULT adding = page.view->AddScriptToExecuteOnDocumentCreated(
        to_wide(win32::label_script(page.label)).c_str(),
        make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            webview2::k_iid_add_script_completed_handler,
            [&script_added](HRESULT result, LPCWSTR) -> HRESULT {
                script_added = result;
                return S_OK;
            })
            .get());
    if (FAILED(adding)) {
        return std::unexpected(fail + win32::describe_hresult(adding));
    }
    if (!pump_until([&] { return script_added != E_PENDING; })) {
        return std::unexpected(fail + "timed out");
    }
    if (FAILED(script_added)) {
        return std::unexpected(fail + win32::describe_hresult(script_added));
    }
    // Success means only that the navigation has begun. A page that later fails to load is not
    // reported here.
    if (HRESULT navigated = page.view->Navigate(to_wide(url).c_str()); FAILED(navigated)) {
        return std::unexpected(fail + win32::describe_hresult(navigated));
    }
    return {};
}

// Serves the compiled-in page under the app's origin.
void Win32Shell::serve_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    // If the request or its address cannot be read, the event is left without a response and the
    // web view handles the request in its usual way.
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoTaskString uri;
    if (FAILED(args->get_Request(request.put())) || !request ||
        FAILED(request->get_Uri(uri.put()))) {
        return;
    }
    const auto reply = win32::resource_reply(to_utf8(uri.view()));
    ComPtr<IStream> body;
    if (!reply.body.empty()) {
        // The stream copies the bytes, so the reply may go away at the end of this function. It is
        // returned with a reference that already belongs to the caller, hence adopt and not share.
        // An empty body is passed on as a null stream.
        body = ComPtr<IStream>::adopt(
            SHCreateMemStream(reply.body.data(), static_cast<UINT>(reply.body.size())));
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(
            m_environment->CreateWebResourceResponse(body.get(), reply.status, reply.reason.c_str(),
                                                     reply.headers.c_str(), response.put())) &&
        response) {
        args->put_Response(response.get());
    }
}

LRESULT CALLBACK Win32Shell::page_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* page = static_cast<WinPage*>(create->lpCreateParams);
        // WM_NCCALCSIZE and others arrive before CreateWindowExW has returned, and on_page_message
        // reads the handle from the page, so it is set here already.
        page->hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(page));
    }
    auto* page = reinterpret_cast<WinPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // There is no page before WM_NCCREATE or after WM_DESTROY. Those messages, WM_NCDESTROY among
    // them, get the default treatment.
    if (!page) {
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    return page->shell->on_page_message(*page, msg, wparam, lparam);
}

LRESULT Win32Shell::on_page_message(WinPage& page, UINT msg, WPARAM wparam, LPARAM lparam) {
    HWND hwnd = page.hwnd;
    switch (msg) {
        case WM_NCCALCSIZE:
            // With wparam set, the first rectangle is the whole window on entry and is read as the
            // client area on return. Leaving it unchanged and answering 0 therefore leaves no room
            // for a frame. A decorated window takes the default calculation.
            if (wparam && !page.decorated) {
                // The client area takes the whole window. A maximised window hangs over the
                // monitor by its frame, so that much is taken back.
                if (IsZoomed(hwnd)) {
                    auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
                    const UINT dpi = window_dpi(hwnd);
                    // There is no separate vertical metric for the padding, so this one serves
                    // both directions. With a frame of 4 and a padding of 4, a maximised window of
                    // 1936 by 1056 at (-8, -8) gets a client area of 1920 by 1040 at (0, 0).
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
        case WM_ERASEBKGND:
            // Tells the system that the background is done. Painting it would flash before the web
            // view draws, and would cover the desktop behind a transparent window.
            return 1;
        case WM_GETMINMAXINFO:
            if (page.min_size) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                const UINT dpi = window_dpi(hwnd);
                // The system expects physical pixels, so the scale is worked out afresh each time:
                // a minimum of 640 by 480 becomes 800 by 600 at 120 dpi, and changes when the
                // window moves to another monitor.
                info->ptMinTrackSize.x = scale(page.min_size->first, dpi);
                info->ptMinTrackSize.y = scale(page.min_size->second, dpi);
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // The suggested rectangle keeps the window's logical size: 800 pixels at 96 dpi become
            // 1200 at 144. The change of size brings a WM_SIZE, which fits the web view.
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            if (page.controller) {
                RECT bounds{};
                GetClientRect(hwnd, &bounds);
                page.controller->put_Bounds(bounds);
            }
            fire(page, WindowEventKind::Resized);
            return 0;
        case WM_MOVE:
            if (page.controller) {
                // The web view cannot notice by itself that its parent has moved, and it would
                // place its pop-ups, such as drop-down lists, at the old position.
                page.controller->NotifyParentWindowPositionChanged();
            }
            fire(page, WindowEventKind::Moved);
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wparam) == WA_INACTIVE) {
                fire(page, WindowEventKind::Unfocused);
            } else {
                if (page.controller) {
                    // Activation gives the focus to the top-level window, which has no use for
                    // keys. This passes it on to the page, so that typing works at once.
                    page.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                }
                fire(page, WindowEventKind::Focused);
            }
            return 0;
        case WM_CLOSE: {
            bool prevented = false;
            // The hook can keep the window open, for example to hide it instead. Without a hook
            // nothing prevents the close.
            fire(page, WindowEventKind::CloseRequested, &prevented);
            if (!prevented) {
                DestroyWindow(hwnd);
            }
            return 0;
        }
        case WM_DESTROY:
            // The event fires first, while the label can still be found. Then the controller is
            // closed, the window's pointer is cleared so that later messages do not reach the
            // page, and the page is retired. The message loop goes on after the last window; only
            // a quit request ends it.
            fire(page, WindowEventKind::Destroyed);
            if (page.controller) {
                page.controller->Close();
            }
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            forget(&page);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

Json Win32Shell::monitor_json(HMONITOR monitor) const {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    // The size field tells the system that the larger structure with the device name is meant. A
    // monitor that is gone gives a null JSON value instead of an error.
    if (!monitor || !GetMonitorInfoW(monitor, &info)) {
        return Json();
    }
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) {
        // Without a reading the scale factor is reported as 1.
        dpi_x = USER_DEFAULT_SCREEN_DPI;
    }
    const RECT& area = info.rcMonitor;
    // Position and size are physical pixels in the coordinates of the whole desktop, so a monitor
    // to the left of the primary one has a negative x. The scale factor is 1.5 at 144 dpi.
    return Json{{"name", to_utf8(info.szDevice)},
                {"position", {{"x", area.left}, {"y", area.top}}},
                {"size", {{"width", area.right - area.left}, {"height", area.bottom - area.top}}},
                {"scaleFactor", static_cast<double>(dpi_x) / USER_DEFAULT_SCREEN_DPI}};
}

std::expected<Json, std::string> Win32Shell::window_operation(std::string_view label,
                                                              std::string_view op,
                                                              const Json& args) {
    // Handled before the label is looked up, because it concerns all windows and must work for a
    // label that names none.
    if (op == "listWindows") {
        Json list = Json::array();
        for (const auto& page : m_pages) {
            list.push_back({{"label", page->label}, {"visible", IsWindowVisible(page->hwnd) != 0}});
        }
        return list;
    }

    WinPage* page = find(label);
    if (!page) {
        return std::unexpected("window not found: " + std::string(label));
    }
    HWND hwnd = page->hwnd;
    auto number = [&](const char* key) { return number_arg(args, key); };
    // A missing or non-boolean argument gives the fallback, so callers may leave it out.
    auto flag = [&](const char* key, bool fallback) {
        return bool_arg(args, key).value_or(fallback);
    };

    if (op == "show") {
        // SW_SHOWNA shows the window without taking the focus from the one in use.
        ShowWindow(hwnd, page->activate_on_show ? SW_SHOW : SW_SHOWNA);
        return Json();
    }
    if (op == "hide") {
        ShowWindow(hwnd, SW_HIDE);
        return Json();
    }
    if (op == "setFocus") {
        // Bringing a minimised window to the foreground does not restore it, so that has to come
        // first.
        if (IsIconic(hwnd)) {
            ShowWindow(hwnd, SW_RESTORE);
        }
        SetForegroundWindow(hwnd);
        if (page->controller) {
            page->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        return Json();
    }
    if (op == "minimize") {
        ShowWindow(hwnd, SW_MINIMIZE);
        return Json();
    }
    if (op == "unminimize") {
        ShowWindow(hwnd, SW_RESTORE);
        return Json();
    }
    if (op == "toggleMaximize" || op == "internalToggleMaximize") {
        ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
        return Json();
    }
    if (op == "close") {
        // Like the user's close: the window-event hook decides, after this call has answered.
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        return Json();
    }
    if (op == "center") {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        RECT rect{};
        if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info) &&
            GetWindowRect(hwnd, &rect)) {
            // The work area leaves out the taskbar. A window of 800 by 600 in an area of 1920 by
            // 1040 at (0, 0) lands at (560, 220). One wider than the area gets a negative offset
            // and sticks out equally on both sides.
            const RECT& work = info.rcWork;
            const int w = rect.right - rect.left;
            const int h = rect.bottom - rect.top;
            SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - w) / 2,
                         work.top + (work.bottom - work.top - h) / 2, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return Json();
    }
    if (op == "startDragging") {
        // The system's own move loop, as if the press had been on a title bar. Posted, so it
        // starts after this call has answered and never runs inside the web view's callback.
        POINT cursor{};
        GetCursorPos(&cursor);
        // The press that started the drag left the mouse captured. The capture has to be given up,
        // or the move loop would not receive the mouse.
        ReleaseCapture();
        PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
        return Json();
    }
    if (op == "setPosition") {
        auto x = number("x");
        auto y = number("y");
        if (!x || !y) {
            return std::unexpected(std::string("setPosition needs numbers x and y"));
        }
        // The numbers are physical pixels and are used unscaled, unlike the sizes in a window
        // spec; they match what outerPosition reports. A fraction is dropped.
        SetWindowPos(hwnd, nullptr, static_cast<int>(*x), static_cast<int>(*y), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return Json();
    }
    if (op == "setSize") {
        auto w = number("width");
        auto h = number("height");
        if (!w || !h || *w < 1 || *h < 1) {
            return std::unexpected(std::string("setSize needs positive numbers width and height"));
        }
        // Sets the outer size in physical pixels, the one that outerSize reports. The client area
        // is smaller when the window is decorated.
        SetWindowPos(hwnd, nullptr, 0, 0, static_cast<int>(*w), static_cast<int>(*h),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return Json();
    }
    if (op == "setDecorations") {
        auto value = bool_arg(args, "value");
        if (!value) {
            return std::unexpected(std::string("setDecorations needs a boolean value"));
        }
        // The flag has to change first, because SetWindowPos sends WM_NCCALCSIZE before it returns
        // and the handler reads the flag then.
        page->decorated = *value;
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        return Json();
    }
    if (op == "setAlwaysOnTop") {
        // Without a value the window is put on top. Unlike the other calls this one leaves out
        // SWP_NOZORDER, since the order is what it changes.
        SetWindowPos(hwnd, flag("value", true) ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return Json();
    }
    if (op == "outerSize" || op == "innerSize") {
        RECT rect{};
        // The client rectangle starts at (0, 0), so the same subtraction gives the size in both
        // cases.
        if (op == "outerSize" ? !GetWindowRect(hwnd, &rect) : !GetClientRect(hwnd, &rect)) {
            return std::unexpected(std::string("cannot read the window's size"));
        }
        return Json{{"width", rect.right - rect.left}, {"height", rect.bottom - rect.top}};
    }
    if (op == "outerPosition" || op == "innerPosition") {
        RECT rect{};
        if (!GetWindowRect(hwnd, &rect)) {
            return std::unexpected(std::string("cannot read the window's position"));
        }
        POINT origin{rect.left, rect.top};
        if (op == "innerPosition") {
            // The client area's own corner, translated to the screen. For an undecorated window
            // that is not maximised it is the same as the outer position.
            origin = POINT{0, 0};
            ClientToScreen(hwnd, &origin);
        }
        return Json{{"x", origin.x}, {"y", origin.y}};
    }
    if (op == "scaleFactor") {
        return Json(static_cast<double>(window_dpi(hwnd)) / USER_DEFAULT_SCREEN_DPI);
    }
    if (op == "currentMonitor") {
        return monitor_json(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
    }
    if (op == "primaryMonitor") {
        // The primary monitor has its upper left corner at (0, 0) by definition.
        return monitor_json(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    }
    if (op == "availableMonitors") {
        Json list = Json::array();
        // A system callback cannot capture, so the shell and the list travel through its one
        // parameter. The pair may live on the stack because the enumeration is finished when the
        // call returns.
        std::pair<const Win32Shell*, Json*> target{this, &list};
        EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
                auto* pair = reinterpret_cast<std::pair<const Win32Shell*, Json*>*>(data);
                pair->second->push_back(pair->first->monitor_json(monitor));
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&target));
        return list;
    }
    if (op == "isVisible") {
        return Json(IsWindowVisible(hwnd) != 0);
    }
    if (op == "isMinimized") {
        return Json(IsIconic(hwnd) != 0);
    }
    if (op == "isMaximized") {
        return Json(IsZoomed(hwnd) != 0);
    }
    if (op == "isFocused") {
        return Json(GetForegroundWindow() == hwnd);
    }
    if (op == "isDecorated") {
        return Json(page->decorated);
    }
    if (op == "isResizable") {
        return Json(page->resizable);
    }
    if (op == "isAlwaysOnTop") {
        return Json((GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
    }
    if (op == "isFullscreen") {
        // No operation here makes a window fullscreen, so the answer is fixed.
        return Json(false);
    }
    if (op == "isMaximizable" || op == "isMinimizable" || op == "isClosable" || op == "isEnabled") {
        return Json(true);
    }
    if (op == "title") {
        // One character more than the length, for the terminator. The text is then cut to the
        // number of characters really copied, which can be smaller than the length reported
        // before.
        std::wstring title(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
        title.resize(static_cast<size_t>(
            GetWindowTextW(hwnd, title.data(), static_cast<int>(title.size()))));
        return Json(to_utf8(title));
    }
    if (op == "toggleDevtools") {
        if (page->view) {
            page->view->OpenDevToolsWindow();
        }
        return Json();
    }
    return std::unexpected("operation " + std::string(op) + " is not supported on this platform");
}

// Asks the loop to end with this status. The message makes the UI thread post its own quit
// message, so whatever is already queued ahead of it is handled first.
void Win32Shell::request_exit(int status) {
    m_exit_status = status;
    if (!m_message_window || !PostMessageW(m_message_window, k_msg_quit, status, 0)) {
        // The loop cannot be reached: clean up and end here.
        cleanup();
        // ExitProcess ends the process without returning to main, so buffered output is written
        // out before it.
        std::fflush(nullptr);
        ExitProcess(static_cast<UINT>(status));
    }
}

bool Win32Shell::add_tray_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    // The window and the number together identify the icon. cleanup must pass the same pair to
    // remove it.
    data.hWnd = m_tray_window;
    data.uID = k_tray_icon_id;
    // Without an image the icon flag is left out, and the entry is added with its tooltip alone.
    data.uFlags = NIF_MESSAGE | NIF_TIP | (m_tray_icon ? NIF_ICON : 0);
    data.uCallbackMessage = k_msg_tray;
    data.hIcon = m_tray_icon;
    const std::wstring tip = to_wide(m_tray.tooltip);
    // Copies at most one character less than the field holds. The structure starts out zeroed, so
    // a longer tooltip is cut but still terminated.
    wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
    m_tray_added = Shell_NotifyIconW(NIM_ADD, &data) != 0;
    return m_tray_added;
}

std::expected<void, std::string> Win32Shell::create_tray(TraySpec spec) {
    // Stored first, because the menu, the icon and the tooltip below are all built from the
    // member.
    m_tray = std::move(spec);
    // A top-level (not message-only) owner: the menu needs a window that can be foreground.
    m_tray_window = CreateWindowExW(WS_EX_TOOLWINDOW, k_tray_class, L"", WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, m_instance, this);
    if (!m_tray_window) {
        return std::unexpected(std::string("cannot create the tray icon"));
    }
    m_tray_menu = CreatePopupMenu();
    if (!m_tray_menu) {
        return std::unexpected(std::string("cannot create the tray menu"));
    }
    for (size_t i = 0; i < m_tray.items.size(); ++i) {
        const std::wstring text = to_wide(m_tray.items[i].text);
        // Menu ids start at 1, because 0 is what the menu returns when nothing was chosen. The
        // first item gets 1, the third gets 3.
        if (!AppendMenuW(m_tray_menu, MF_STRING | MF_ENABLED, i + 1, text.c_str())) {
            return std::unexpected("cannot create the menu item " +
                                   std::string(m_tray.items[i].id));
        }
    }
    // A copy: the shell owns its image for the life of the process.
    m_tray_icon = icon_from_rgba(m_tray.icon_rgba, m_tray.icon_size);
    // The system broadcasts this message to top-level windows when the taskbar is created. A
    // message-only window would not receive it.
    m_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    if (!add_tray_icon()) {
        return std::unexpected(std::string("cannot create the tray icon"));
    }
    return {};
}

LRESULT CALLBACK Win32Shell::tray_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == k_msg_tray) {
        self->on_tray_message(lparam);
        return 0;
    }
    if (self && self->m_taskbar_created && msg == self->m_taskbar_created) {
        // Explorer restarted: the icon has to be added again.
        self->add_tray_icon();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void Win32Shell::on_tray_message(LPARAM lparam) {
    TrayEvent event;
    bool opens_menu = false;
    // The icon's notification carries the mouse message in the low word. A double click arrives as
    // down, up, double-click, up, so the handler sees a Click in both states before the
    // DoubleClick and one more release after it.
    switch (LOWORD(lparam)) {
        case WM_LBUTTONDOWN:
            event = {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down};
            break;
        case WM_LBUTTONUP:
            event = {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up};
            opens_menu = m_tray.menu_on_left_click;
            break;
        case WM_LBUTTONDBLCLK:
            event = {TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Down};
            break;
        case WM_RBUTTONDOWN:
            event = {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Down};
            break;
        case WM_RBUTTONUP:
            event = {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up};
            opens_menu = true;
            break;
        case WM_RBUTTONDBLCLK:
            event = {TrayEvent::Kind::DoubleClick, MouseButton::Right, ButtonState::Down};
            break;
        case WM_MBUTTONDOWN:
            event = {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Down};
            break;
        case WM_MBUTTONUP:
            event = {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up};
            break;
        case WM_MBUTTONDBLCLK:
            event = {TrayEvent::Kind::DoubleClick, MouseButton::Middle, ButtonState::Down};
            break;
        case WM_MOUSEMOVE:
            // A move has no button; the left button and the up state only fill the fields.
            event = {TrayEvent::Kind::Move, MouseButton::Left, ButtonState::Up};
            break;
        default:
            // Notifications of other kinds end here and reach neither the event handler nor the
            // menu.
            return;
    }
    // The handler is told before the menu opens, because show_tray_menu does not return until the
    // menu has closed.
    if (m_tray.on_event) {
        m_tray.on_event(event);
    }
    if (opens_menu) {
        show_tray_menu();
    }
}

void Win32Shell::show_tray_menu() {
    POINT cursor{};
    GetCursorPos(&cursor);
    // Without this the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(m_tray_window);
    // Follows the system setting for the side on which menus drop, which depends on the user's
    // handedness.
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    // Runs its own message loop until the menu closes, so queued tasks can run meanwhile. The
    // choice comes back as the return value and no WM_COMMAND is sent; 0 means that the menu was
    // dismissed.
    const int chosen = static_cast<int>(TrackPopupMenuEx(
        m_tray_menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
        cursor.x, cursor.y, m_tray_window, nullptr));
    // An empty message after the menu forces a switch back to this window's queue. Without it the
    // next menu could close again as soon as it opens.
    PostMessageW(m_tray_window, WM_NULL, 0, 0);
    // Undoes the offset from create_tray: a choice of 3 is the item at index 2. The upper bound
    // keeps the index inside the list.
    if (chosen > 0 && static_cast<size_t>(chosen) <= m_tray.items.size() && m_tray.on_menu) {
        m_tray.on_menu(m_tray.items[static_cast<size_t>(chosen) - 1].id);
    }
}

int Win32Shell::run() {
    // A quit that arrived while a window was being created has already been taken off the queue.
    // Waiting for another would hang, so the loop is skipped.
    if (!m_quit_seen) {
        MSG msg;
        for (;;) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) {
                m_exit_status = static_cast<int>(msg.wParam);
                break;
            }
            // GetMessageW answers -1 on an error, which as a plain condition would count as true
            // and dispatch a message that was never filled in.
            if (got == -1) {
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The web views are closed while the thread still has its COM apartment and windows, not later
    // when the shell is destroyed.
    cleanup();
    return m_exit_status;
}

}  // namespace

std::expected<std::unique_ptr<DesktopShell>, std::string> make_desktop_shell(
    const ShellOptions& options) {
    // If init fails, the unique pointer destroys the half-built shell, and its cleanup copes with
    // whatever was not yet created. On success the environment is ready and windows can be created
    // at once.
    auto shell = std::make_unique<Win32Shell>(options);
    if (auto ready = shell->init(); !ready) {
        return std::unexpected(ready.error());
    }
    return shell;
}

}  // namespace parlivo::shell
