#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/window.hpp"

namespace parlivo::shell {

// One window of the compiled-in window table. Sizes are logical pixels.
struct WindowSpec {
    std::string label;
    std::string page;  // path and query under the app's origin, e.g. "index.html?overlay=1"
    std::string title;
    int width = 0;
    int height = 0;
    std::optional<std::pair<int, int>> min_size;
    bool visible = true;
    bool focused = true;
    bool resizable = true;
    bool decorations = false;
    bool transparent = true;
    bool always_on_top = true;
    bool skip_taskbar = false;
    bool shadow = true;
};

enum class WindowEventKind { CloseRequested };

struct WindowEvent {
    WindowEventKind kind;
    bool prevent_default = false;  // for CloseRequested: keep the window
};

using WindowEventHook = std::function<void(std::string_view label, WindowEvent& event)>;
using PageMessageHandler = std::function<void(std::string_view label, std::string_view text)>;

// A window as the registry holds it: the typed Window with its label and its page.
class PageWindow : public Window {
  public:
    virtual const std::string& label() const = 0;
    // Hands one bridge message (JSON text) to the window's page; false when it has none.
    virtual bool send_to_page(const std::string& message) = 0;
};

// What a window tells the registry that holds it. UI thread only.
class WindowObserver {
  public:
    virtual void on_window_event(std::string_view label, WindowEvent& event) = 0;
    // A message from the window's page, of the app's own origin.
    virtual void on_page_message(std::string_view label, std::string_view text) = 0;
    // The native window is gone; the observer lets go of the object.
    virtual void on_window_destroyed(PageWindow& window) = 0;

  protected:
    ~WindowObserver() = default;
};

// When a window is built: at once, or a while after the first page has loaded.
enum class WindowStart { AtOnce, Later };

// What the registry needs from a backend: building a window and letting one go.
class WindowBuilder {
  public:
    // The window of `spec` with its page loading, reporting to `observer`. A window built at
    // once is shown as its spec asks (a hidden one may be made ready for showing); one built
    // later stays hidden.
    virtual std::expected<std::unique_ptr<PageWindow>, std::string> build_window(
        const WindowSpec& spec, WindowStart start, WindowObserver& observer) = 0;
    // A window waits to be built: the backend calls WindowRegistry::build_later_windows once
    // `first` has had time to show its page. Called for every window that waits.
    virtual void schedule_later_windows(PageWindow& first) { (void)first; }
    // A window whose native window is gone, for the backend to free once its own code no longer
    // runs on it; by default at once.
    virtual void retire_window(std::unique_ptr<PageWindow> window) { (void)window; }

  protected:
    ~WindowBuilder() = default;
};

// What happens to a window that is hidden at start and not the first.
enum class HiddenAtStart {
    // Built with the others.
    BuiltAtOnce,
    // Built after the first page has had time to show, or when something asks for it first.
    BuiltLater,
};

// The windows of a desktop shell, the same on every platform: the list in creation order, lookup
// by label, the pages that receive broadcasts, where page messages and window events go, and
// which windows wait to be built. The backend builds and frees the native windows. UI thread only.
class WindowRegistry final : private WindowObserver {
  public:
    WindowRegistry(WindowBuilder& builder, HiddenAtStart hidden)
        : m_builder(builder), m_hidden(hidden) {}
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // Called for every message from a page of the app's own origin.
    void set_page_message_handler(PageMessageHandler handler) {
        m_page_handler = std::move(handler);
    }
    void set_window_event_hook(WindowEventHook hook) { m_window_hook = std::move(hook); }

    // Builds the window, or keeps it waiting: the first window and every window shown at start
    // are built at once.
    std::expected<void, std::string> create(WindowSpec spec);

    // The built window with this label; null when there is none.
    PageWindow* find(std::string_view label) const;
    // The window with this label, built now if it was waiting, or the text that says why there
    // is none.
    std::expected<PageWindow*, std::string> window(std::string_view label);
    // Built windows in creation order, then the waiting ones, listed as hidden.
    std::vector<WindowSummary> list() const;
    // The labels of the windows whose pages receive broadcasts: the built ones.
    std::vector<std::string> page_labels() const;
    // Hands one message to the page of the window with this label; false when that window or
    // its page does not exist (a waiting window has no page yet).
    bool send_to_page(std::string_view label, const std::string& message);

    // Builds every window still waiting; answers a description of each that failed.
    std::vector<std::string> build_later_windows();

    // The built windows in creation order.
    const std::vector<std::unique_ptr<PageWindow>>& windows() const { return m_windows; }

  private:
    std::expected<PageWindow*, std::string> build(const WindowSpec& spec, WindowStart start);
    // Builds the waiting window with this label; null when none waits under it.
    std::expected<PageWindow*, std::string> build_later_window(std::string_view label);

    void on_window_event(std::string_view label, WindowEvent& event) override;
    void on_page_message(std::string_view label, std::string_view text) override;
    void on_window_destroyed(PageWindow& window) override;

    WindowBuilder& m_builder;
    HiddenAtStart m_hidden;
    PageMessageHandler m_page_handler;
    WindowEventHook m_window_hook;
    // A destroyed window leaves the list and its page stops receiving messages.
    std::vector<std::unique_ptr<PageWindow>> m_windows;
    std::vector<WindowSpec> m_later;
};

}  // namespace parlivo::shell
