#include "shell/win32/tray.hpp"

// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <iterator>

#include "platform/win32/text.hpp"
#include "shell/win32/icons.hpp"
#include "shell/win32/window.hpp"

namespace parlivo::shell::win32 {

namespace {

constexpr UINT k_msg_tray = WM_APP + 3;
constexpr UINT k_tray_icon_id = 1;
constexpr wchar_t k_tray_class[] = L"ParlivoTray";

}  // namespace

WNDCLASSEXW Tray::window_class(HINSTANCE instance) {
    WNDCLASSEXW tray_class{};
    tray_class.cbSize = sizeof tray_class;
    tray_class.lpfnWndProc = window_proc;
    tray_class.hInstance = instance;
    tray_class.lpszClassName = k_tray_class;
    return tray_class;
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(HINSTANCE instance, TraySpec spec) {
    std::unique_ptr<Tray> tray(new Tray(std::move(spec)));
    // A top-level (not message-only) owner: the menu needs a window that can be foreground.
    tray->m_window.reset(CreateWindowExW(WS_EX_TOOLWINDOW, k_tray_class, L"", WS_POPUP, 0, 0, 0, 0,
                                         nullptr, nullptr, instance, tray.get()));
    if (!tray->m_window) {
        return std::unexpected(std::string("cannot create the tray icon"));
    }
    if (auto menu = tray->build_menu(); !menu) {
        return std::unexpected(menu.error());
    }
    // A copy: the tray owns its image for its whole life.
    tray->m_icon = icon_from_rgba(tray->m_spec.icon_rgba, tray->m_spec.icon_size);
    tray->m_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    if (!tray->add_icon()) {
        return std::unexpected(std::string("cannot create the tray icon"));
    }
    return tray;
}

std::expected<void, std::string> Tray::build_menu() {
    m_menu.reset(CreatePopupMenu());
    if (!m_menu) {
        return std::unexpected(std::string("cannot create the tray menu"));
    }
    // An item's command id is its place in the TraySpec plus one; hidden items are left out.
    const auto& items = m_spec.items;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].shown == TrayItemShown::No) {
            continue;
        }
        const std::wstring text = platform::to_wide(items[i].text);
        if (!AppendMenuW(m_menu.get(), MF_STRING | MF_ENABLED, i + 1, text.c_str())) {
            return std::unexpected("cannot create the menu item " + std::string(items[i].id));
        }
    }
    return {};
}

void Tray::set_item_shown(std::string_view item_id, TrayItemShown shown) {
    for (auto& item : m_spec.items) {
        if (item.id == item_id) {
            item.shown = shown;
        }
    }
    (void)build_menu();
}

Tray::~Tray() {
    remove();
    // Before the other members go: the window procedure still reads this object.
    m_window.reset();
}

void Tray::remove() {
    if (!m_added) {
        return;
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = m_window.get();
    data.uID = k_tray_icon_id;
    Shell_NotifyIconW(NIM_DELETE, &data);
    m_added = false;
}

bool Tray::add_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = m_window.get();
    data.uID = k_tray_icon_id;
    data.uFlags = NIF_MESSAGE | NIF_TIP | (m_icon ? NIF_ICON : 0);
    data.uCallbackMessage = k_msg_tray;
    data.hIcon = m_icon.get();
    const std::wstring tip = platform::to_wide(m_spec.tooltip);
    wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
    m_added = Shell_NotifyIconW(NIM_ADD, &data) != 0;
    return m_added;
}

LRESULT CALLBACK Tray::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = window_object<Tray>(hwnd, msg, lparam);
    if (self && msg == k_msg_tray) {
        self->on_icon_message(lparam);
        return 0;
    }
    if (self && self->m_taskbar_created && msg == self->m_taskbar_created) {
        // Explorer restarted: the icon has to be added again.
        self->add_icon();
        return 0;
    }
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

namespace {

struct IconMessage {
    UINT message;
    TrayEvent event;
};

constexpr IconMessage k_icon_messages[] = {
    {WM_LBUTTONDOWN, {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down}},
    {WM_LBUTTONUP, {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up}},
    {WM_LBUTTONDBLCLK, {TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Down}},
    {WM_RBUTTONDOWN, {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Down}},
    {WM_RBUTTONUP, {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up}},
    {WM_RBUTTONDBLCLK, {TrayEvent::Kind::DoubleClick, MouseButton::Right, ButtonState::Down}},
    {WM_MBUTTONDOWN, {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Down}},
    {WM_MBUTTONUP, {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up}},
    {WM_MBUTTONDBLCLK, {TrayEvent::Kind::DoubleClick, MouseButton::Middle, ButtonState::Down}},
    {WM_MOUSEMOVE, {TrayEvent::Kind::Move, MouseButton::Left, ButtonState::Up}},
};

}  // namespace

void Tray::on_icon_message(LPARAM lparam) {
    const UINT message = LOWORD(lparam);
    const auto* found =
        std::find_if(std::begin(k_icon_messages), std::end(k_icon_messages),
                     [message](const IconMessage& m) { return m.message == message; });
    if (found == std::end(k_icon_messages)) {
        return;
    }
    if (m_spec.on_event) {
        m_spec.on_event(found->event);
    }
    // The right button always opens the menu, the left one when the TraySpec asks for it.
    if (message == WM_RBUTTONUP || (message == WM_LBUTTONUP && m_spec.menu_on_left_click)) {
        show_menu();
    }
}

void Tray::show_menu() {
    POINT cursor{};
    GetCursorPos(&cursor);
    HWND owner = m_window.get();
    // Without this the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(owner);
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const int chosen = static_cast<int>(TrackPopupMenuEx(
        m_menu.get(), align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
        cursor.x, cursor.y, owner, nullptr));
    PostMessageW(owner, WM_NULL, 0, 0);
    const auto& items = m_spec.items;
    if (chosen > 0 && static_cast<size_t>(chosen) <= items.size() && m_spec.on_menu) {
        m_spec.on_menu(items[static_cast<size_t>(chosen) - 1].id);
    }
}

}  // namespace parlivo::shell::win32
