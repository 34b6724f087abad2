#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "shell/backend.hpp"
#include "base/identity.hpp"
#include "base/json.hpp"

namespace parlivo {

// The application handle that commands, hooks and capture threads receive.
class App {
  public:
    App(const Identity& identity, shell::Backend& backend)
        : m_identity(identity), m_backend(backend) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const Identity& identity() const { return m_identity; }
    shell::Backend& backend() { return m_backend; }

    // Broadcasts an event to every page. Safe from any thread; never waits for the pages;
    // events emitted by one thread arrive in the order they were emitted.
    void emit(std::string_view event, const Json& payload);
    // Same, with a payload that is already JSON text (the audio path builds its own).
    void emit_json(std::string_view event, std::string_view payload_json);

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
    template <class T>
    T& state() {
        std::lock_guard lock(m_state_mutex);
        auto it = m_state.find(std::type_index(typeid(T)));
        if (it == m_state.end()) {
            throw std::logic_error("managed state not registered");
        }
        return *std::static_pointer_cast<T>(it->second);
    }

  private:
    const Identity& m_identity;
    shell::Backend& m_backend;
    std::mutex m_state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_state;
};

}  // namespace parlivo
