#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "base/event_sink.hpp"
#include "base/identity.hpp"
#include "base/json.hpp"
#include "shell/backend.hpp"

namespace parlivo {

inline constexpr std::string_view k_state_missing = "internal error: managed state not registered";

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

    // Managed state: registered once at start-up, found by type afterwards.
    template <class T, class... Args>
    T& manage(Args&&... args) {
        std::lock_guard lock(m_state_mutex);
        auto object = std::make_shared<T>(std::forward<Args>(args)...);
        T& ref = *object;
        m_state[std::type_index(typeid(T))] = std::move(object);
        return ref;
    }
    // The registered state of this type, or the error text a command answers without it.
    template <class T>
    std::expected<T*, std::string> state() {
        std::lock_guard lock(m_state_mutex);
        auto it = m_state.find(std::type_index(typeid(T)));
        if (it == m_state.end()) {
            return std::unexpected(std::string(k_state_missing));
        }
        return static_cast<T*>(it->second.get());
    }

  private:
    bool page_listens(const std::string& label, std::uint32_t event_bit) const;

    const Identity& m_identity;
    shell::Backend& m_backend;
    // Per page label that reports its listeners, one bit for each on-request event it has
    // listeners for. UI thread only.
    std::unordered_map<std::string, std::uint32_t> m_listening;
    std::mutex m_state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_state;
};

}  // namespace parlivo
