#include "shell/win32/app.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/identity.hpp"
#include "diag/log.hpp"
#include "diag/paths.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/text.hpp"
#include "shell/embedded_icons.hpp"
#include "shell/win32/app_origin.hpp"
#include "shell/win32/icons.hpp"
#include "shell/win32/opener.hpp"
#include "shell/win32/save_dialog.hpp"
#include "shell/win32/webview.hpp"
#include "shell/win32/webview2_loader.hpp"

namespace parlivo::shell {

namespace win32 {

namespace {

constexpr UINT k_msg_run_tasks = WM_APP + 1;
constexpr UINT k_msg_quit = WM_APP + 2;
constexpr auto k_webview_timeout = std::chrono::seconds(60);

// The installer finds a running copy by this class (installer/parlivo.nsi).
constexpr wchar_t k_message_class[] = L"ParlivoMessages";

// Every window of the registry was built here.
Win32Window& native(PageWindow& window) {
    return static_cast<Win32Window&>(window);
}

}  // namespace

Win32Shell::~Win32Shell() {
    cleanup();
}

void Win32Shell::cleanup() {
    m_shortcuts.release();
    if (m_tray) {
        m_tray->remove();
    }
    for (const auto& window : registry().windows()) {
        native(*window).close_webview();
    }
    m_environment.reset();
}

std::expected<void, std::string> Win32Shell::init() {
    // The runtime check comes first: it needs no window, so it also answers without a display.
    auto loader = prepare_webview2();
    if (!loader) {
        return std::unexpected(loader.error());
    }
    m_loader = std::move(*loader);
    diag::write_log_line(k_identity, "WebView2: " + m_loader.description);
    if (const HRESULT com = m_com.enter(COINIT_APARTMENTTHREADED); FAILED(com)) {
        return std::unexpected("cannot initialise COM: " + platform::describe_hresult(com));
    }

    m_icon_big = icon_from_png(embedded::icon_32_png(), GetSystemMetrics(SM_CXICON));
    m_icon_small = icon_from_png(embedded::icon_16_png(), GetSystemMetrics(SM_CXSMICON));

    const WNDCLASSEXW page_class =
        Win32Window::window_class(m_instance, m_icon_big.get(), m_icon_small.get());
    WNDCLASSEXW message_class{};
    message_class.cbSize = sizeof message_class;
    message_class.lpfnWndProc = message_proc;
    message_class.hInstance = m_instance;
    message_class.lpszClassName = k_message_class;
    const WNDCLASSEXW tray_class = Tray::window_class(m_instance);
    if (!RegisterClassExW(&page_class) || !RegisterClassExW(&message_class) ||
        !RegisterClassExW(&tray_class)) {
        return std::unexpected("cannot register the window classes: " +
                               platform::describe_last_error());
    }
    // The one way onto the UI thread: tasks queued here are run by this window's messages.
    m_message_window.reset(CreateWindowExW(0, k_message_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                           nullptr, m_instance, this));
    if (!m_message_window) {
        return std::unexpected("cannot create the message window: " +
                               platform::describe_last_error());
    }
    m_shortcuts.attach(m_message_window.get());

    auto folder = diag::app_data_folder(k_identity);
    if (!folder) {
        return std::unexpected(std::string("cannot find the per-user data folder"));
    }
    const auto user_data = *folder / "WebView2";
    std::error_code ignored;
    std::filesystem::create_directories(user_data, ignored);

    auto environment =
        create_environment(m_loader, user_data,
                           [this](const std::function<bool()>& done) { return pump_until(done); });
    if (!environment) {
        return std::unexpected(environment.error());
    }
    m_environment = std::move(*environment);
    return {};
}

bool Win32Shell::pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + k_webview_timeout;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_quit_seen) {
            return false;
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG msg;
        while (!done() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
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

void Win32Shell::post_to_ui(std::function<void()> task) {
    std::lock_guard lock(m_tasks_mutex);
    m_tasks.push_back(std::move(task));
    // One wake-up message at a time; a failed post is retried by the next task.
    if (!m_wake_pending && m_message_window) {
        m_wake_pending = PostMessageW(m_message_window.get(), k_msg_run_tasks, 0, 0) != 0;
    }
}

void Win32Shell::run_tasks() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_tasks_mutex);
        batch.swap(m_tasks);
        m_wake_pending = false;
    }
    for (auto& task : batch) {
        task();
    }
}

LRESULT CALLBACK Win32Shell::message_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = window_object<Win32Shell>(hwnd, msg, lparam);
    if (self && msg == k_msg_run_tasks) {
        self->run_tasks();
        return 0;
    }
    if (self && msg == WM_HOTKEY) {
        self->m_shortcuts.on_hotkey(wparam);
        return 0;
    }
    if (msg == k_msg_quit) {
        PostQuitMessage(static_cast<int>(wparam));
        return 0;
    }
    // How the installer asks a running copy to quit (this window is found by its class): the
    // same as the tray's quit item.
    if (self && msg == WM_CLOSE) {
        self->request_exit(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

std::optional<MonitorInfo> Win32Shell::primary_monitor() const {
    return monitor_info(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::vector<MonitorInfo> Win32Shell::available_monitors() const {
    std::vector<MonitorInfo> list;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            if (auto info = monitor_info(monitor)) {
                reinterpret_cast<std::vector<MonitorInfo>*>(data)->push_back(std::move(*info));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&list));
    return list;
}

std::expected<void, std::string> Win32Shell::open_url(const std::string& url) {
    return win32::open_url(url);
}

std::expected<void, std::string> Win32Shell::reveal_item_in_dir(const std::string& path) {
    return win32::reveal_item_in_dir(path);
}

SaveDialogResult Win32Shell::show_save_dialog(PageWindow* parent, const SaveDialogSpec& spec) {
    return run_save_dialog(parent ? native(*parent).hwnd() : nullptr, spec);
}

void Win32Shell::retire_window(std::unique_ptr<PageWindow> window) {
    std::shared_ptr<PageWindow> retired(std::move(window));
    post_to_ui([retired] {});
}

std::expected<std::unique_ptr<PageWindow>, std::string> Win32Shell::build_window(
    const WindowSpec& spec, WindowStart, WindowObserver& observer) {
    auto created = Win32Window::create(spec, m_instance, observer);
    if (!created) {
        return std::unexpected(created.error());
    }
    Win32Window& window = **created;
    HWND hwnd = window.hwnd();
    const WebViewRequest request{
        .hwnd = hwnd,
        .label = window.label(),
        .url = page_url(spec.page),
        .on_message = [&observer, label = window.label()](std::string_view text) {
            observer.on_page_message(label, text);
        }};
    auto attached =
        attach_webview(m_environment, request, window.webview(),
                       [this](const std::function<bool()>& done) { return pump_until(done); });
    if (!attached) {
        DestroyWindow(hwnd);
        return std::unexpected(attached.error());
    }
    window.place_webview();
    if (spec.visible) {
        ShowWindow(hwnd, spec.focused ? SW_SHOW : SW_SHOWNA);
        if (spec.focused) {
            SetForegroundWindow(hwnd);
        }
    }
    return std::move(*created);
}

std::expected<void, std::string> Win32Shell::create_tray(TraySpec spec) {
    auto tray = Tray::create(m_instance, std::move(spec));
    if (!tray) {
        return std::unexpected(tray.error());
    }
    m_tray = std::move(*tray);
    return {};
}

void Win32Shell::request_exit(int status) {
    m_exit_status = status;
    if (!m_message_window || !PostMessageW(m_message_window.get(), k_msg_quit, status, 0)) {
        // The loop cannot be reached: clean up and end here.
        cleanup();
        std::fflush(nullptr);
        ExitProcess(static_cast<UINT>(status));
    }
}

int Win32Shell::run() {
    if (!m_quit_seen) {
        MSG msg;
        for (;;) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) {
                m_exit_status = static_cast<int>(msg.wParam);
                break;
            }
            if (got == -1) {
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    cleanup();
    return m_exit_status;
}

}  // namespace win32

void show_fatal_message(std::string_view title, std::string_view text) {
    if (const char* skip = std::getenv(k_no_error_box_variable); skip && *skip) {
        return;
    }
    MessageBoxW(nullptr, platform::to_wide(text).c_str(), platform::to_wide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::expected<std::unique_ptr<DesktopShell>, std::string> make_desktop_shell(
    const ShellOptions& options) {
    auto shell = std::make_unique<win32::Win32Shell>(options);
    if (auto ready = shell->init(); !ready) {
        return std::unexpected(ready.error());
    }
    return shell;
}

}  // namespace parlivo::shell
