/*
 * Keeps the built windows in one list and the specs still waiting in another, and turns a spec
 * into a window when its label is asked for or when the backend runs the delayed builds. Builds go
 * through the WindowBuilder, which receives this registry as observer, so page messages, window
 * events and destruction come back here. A spec leaves the waiting list before its build starts,
 * and a destroyed window is handed back to the builder to be freed.
 */
#include "shell/window_registry.hpp"

#include <algorithm>

namespace parlivo::shell {

std::expected<void, std::string> WindowRegistry::create(WindowSpec spec) {
    // The first window is built even when hidden, because scheduling below needs a built window to
    // wait on. If that build fails the list stays empty, so the next spec is built at once too.
    if (m_hidden == HiddenAtStart::BuiltAtOnce || spec.visible || m_windows.empty()) {
        if (auto built = build(spec, WindowStart::AtOnce); !built) {
            return std::unexpected(built.error());
        }
        return {};
    }
    m_later.push_back(std::move(spec));
    m_builder.schedule_later_windows(*m_windows.front());
    return {};
}

std::expected<PageWindow*, std::string> WindowRegistry::build(const WindowSpec& spec,
                                                              WindowStart start) {
    auto built = m_builder.build_window(spec, start, *this);
    if (!built) {
        return std::unexpected(built.error());
    }
    // The window joins the list once build_window has returned, so a lookup by label made during
    // the build doesn't find it.
    m_windows.push_back(std::move(*built));
    return m_windows.back().get();
}

PageWindow* WindowRegistry::find(std::string_view label) const {
    for (const auto& window : m_windows) {
        if (window->label() == label) {
            return window.get();
        }
    }
    return nullptr;
}

std::expected<PageWindow*, std::string> WindowRegistry::window(std::string_view label) {
    if (PageWindow* window = find(label)) {
        return window;
    }
    // Three outcomes: an error when the build failed, a window when it was waiting, and null when
    // nothing waits under this label.
    auto later = build_later_window(label);
    if (!later) {
        return std::unexpected(later.error());
    }
    if (*later) {
        return *later;
    }
    return std::unexpected("window not found: " + std::string(label));
}

std::vector<WindowSummary> WindowRegistry::list() const {
    std::vector<WindowSummary> list;
    list.reserve(m_windows.size() + m_later.size());
    for (const auto& window : m_windows) {
        list.push_back({window->label(), window->is_visible()});
    }
    // Not built yet, but there all the same: asking for one builds it.
    for (const auto& later : m_later) {
        list.push_back({later.label, false});
    }
    return list;
}

std::vector<std::string> WindowRegistry::page_labels() const {
    std::vector<std::string> labels;
    labels.reserve(m_windows.size());
    for (const auto& window : m_windows) {
        labels.push_back(window->label());
    }
    return labels;
}

bool WindowRegistry::send_to_page(std::string_view label, const std::string& message) {
    PageWindow* window = find(label);
    return window && window->send_to_page(message);
}

std::vector<std::string> WindowRegistry::build_later_windows() {
    std::vector<std::string> failures;
    while (!m_later.empty()) {
        // Copied, since the build erases the spec that owns the label. Each pass takes one spec
        // off the list even on failure, so the loop ends.
        const std::string label = m_later.front().label;
        if (auto built = build_later_window(label); !built) {
            failures.push_back("cannot build window " + label + ": " + built.error());
        }
    }
    return failures;
}

std::expected<PageWindow*, std::string> WindowRegistry::build_later_window(std::string_view label) {
    const auto later = std::ranges::find(m_later, label, &WindowSpec::label);
    if (later == m_later.end()) {
        return nullptr;
    }
    // Taken off the list first: building it may run page and window handlers.
    const WindowSpec spec = std::move(*later);
    m_later.erase(later);
    // A failed build is not put back; later lookups of the label answer "window not found".
    return build(spec, WindowStart::Later);
}

void WindowRegistry::on_window_event(std::string_view label, WindowEvent& event) {
    if (m_window_hook) {
        // A copy: the hook may close the window, and the label is the window's.
        const std::string own(label);
        m_window_hook(own, event);
    }
}

void WindowRegistry::on_page_message(std::string_view label, std::string_view text) {
    if (m_page_handler) {
        // A copy: handling the message may close the window.
        const std::string own(label);
        m_page_handler(own, text);
    }
}

void WindowRegistry::on_window_destroyed(PageWindow& window) {
    const auto found =
        std::ranges::find_if(m_windows, [&](const auto& owned) { return owned.get() == &window; });
    if (found == m_windows.end()) {
        return;
    }
    // Ownership moves out before the erase, which would otherwise destroy the window while its own
    // code may still be calling.
    std::unique_ptr<PageWindow> retired = std::move(*found);
    m_windows.erase(found);
    m_builder.retire_window(std::move(retired));
}

}  // namespace parlivo::shell
