#include "shell/app.hpp"

#include <iterator>
#include <memory>

#include "shell/messages.hpp"

namespace parlivo {

namespace {

// Sent only to pages that listen: audio frames arrive about 17 times a second, and a page that
// does not use them (the overlay) would still parse each one. A page's interest is one bit per
// entry.
constexpr std::string_view k_events_on_request[] = {"audio-frame"};
static_assert(std::size(k_events_on_request) <= 32);

// The event's bit; 0 for an event that goes to every page.
std::uint32_t request_bit(std::string_view event) {
    for (std::size_t i = 0; i < std::size(k_events_on_request); ++i) {
        if (k_events_on_request[i] == event) {
            return std::uint32_t{1} << i;
        }
    }
    return 0;
}

}  // namespace

void App::set_listening(std::string_view label, std::string_view event, bool on) {
    // One entry per page that reports, whatever the event: a page cannot grow this.
    auto& bits = m_listening[std::string(label)];
    const auto bit = request_bit(event);
    bits = on ? bits | bit : bits & ~bit;
}

bool App::page_listens(const std::string& label, std::uint32_t bit) const {
    const auto page = m_listening.find(label);
    return page == m_listening.end() || (page->second & bit) != 0;
}

void App::emit_json(std::string_view event, std::string_view payload_json) {
    // Serialised once here; the UI thread hands the same text to every page.
    auto message = std::make_shared<const std::string>(shell::event_message(event, payload_json));
    m_backend.post_to_ui([this, message, bit = request_bit(event)] {
        for (const auto& label : m_backend.page_labels()) {
            if (bit == 0 || page_listens(label, bit)) {
                m_backend.send_to_page(label, *message);
            }
        }
    });
}

}  // namespace parlivo
