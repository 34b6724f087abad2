#include "shell/app.hpp"

#include "shell/messages.hpp"

namespace parlivo {

void App::emit_json(std::string_view event, std::string_view payload_json) {
    // Serialised once here; the UI thread hands the same text to every page.
    auto message = std::make_shared<const std::string>(shell::event_message(event, payload_json));
    m_backend.post_to_ui([this, message] {
        for (const auto& label : m_backend.page_labels()) {
            m_backend.send_to_page(label, *message);
        }
    });
}

}  // namespace parlivo
