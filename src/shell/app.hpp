#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/event_sink.hpp"
#include "base/identity.hpp"
#include "base/json.hpp"
#include "shell/backend.hpp"

namespace parlivo {

// The application handle that synchronous commands and hooks receive on the UI thread. Code off
// the UI thread gets it only as an EventSink.
class App final : public EventSink {
  public:
    App(const Identity& identity, shell::Backend& backend)
        : m_identity(identity), m_backend(backend) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const Identity& identity() const override { return m_identity; }
    shell::Backend& backend() { return m_backend; }

    void emit_json(std::string_view event, std::string_view payload_json) override;

    // Whether a page has listeners for an event, as its bridge reports. Frequent events (see
    // k_events_on_request) go only to pages that listen; the others go to every page, and so does
    // everything to a page that never reports (a command runner's sink). UI thread.
    void set_listening(std::string_view label, std::string_view event, bool on);

    void post_to_ui(std::function<void()> task) { m_backend.post_to_ui(std::move(task)); }
    void exit(int status) { m_backend.request_exit(status); }

  private:
    bool page_listens(const std::string& label, std::uint32_t event_bit) const;

    const Identity& m_identity;
    shell::Backend& m_backend;
    // Per page label that reports its listeners, one bit for each on-request event it has
    // listeners for. UI thread only.
    std::unordered_map<std::string, std::uint32_t> m_listening;
};

}  // namespace parlivo
