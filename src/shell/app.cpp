#include "shell/app.hpp"

#include "shell/messages.hpp"

namespace parlivo {

namespace {

// Sent only to pages that listen: audio frames arrive about 17 times a second, and a page that
// does not use them (the overlay) would still parse each one.
constexpr std::string_view k_events_on_request[] = {"audio-frame"};

bool on_request(std::string_view event) {
    for (const auto name : k_events_on_request) {
        if (name == event) {
            return true;
        }
    }
    return false;
}

}  // namespace

void App::set_listening(std::string_view label, std::string_view event, bool on) {
    // One entry per page, and only the known on-request events: a page cannot grow this.
    auto& events = m_listening[std::string(label)];
    if (!on_request(event)) {
        return;
    }
    if (on) {
        events.emplace(event);
    } else if (auto it = events.find(event); it != events.end()) {
        events.erase(it);
    }
}

bool App::page_listens(const std::string& label, std::string_view event) const {
    const auto page = m_listening.find(label);
    return page == m_listening.end() || page->second.contains(event);
}

void App::emit_json(std::string_view event, std::string_view payload_json) {
    // Serialised once here; the UI thread hands the same text to every page.
    auto message = std::make_shared<const std::string>(shell::event_message(event, payload_json));
    std::string only_listeners = on_request(event) ? std::string(event) : std::string();
    m_backend.post_to_ui([this, message, only_listeners = std::move(only_listeners)] {
        for (const auto& label : m_backend.page_labels()) {
            if (only_listeners.empty() || page_listens(label, only_listeners)) {
                m_backend.send_to_page(label, *message);
            }
        }
    });
}

}  // namespace parlivo
