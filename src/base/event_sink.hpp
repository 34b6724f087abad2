#pragma once

#include <string_view>

#include "base/identity.hpp"
#include "base/json.hpp"

namespace parlivo {

// What code off the UI thread may do with the application: broadcast events to the pages and
// read the identity. It offers no window operation, so a capture thread or an asynchronous
// command cannot reach one.
class EventSink {
  public:
    virtual ~EventSink() = default;

    virtual const Identity& identity() const = 0;

    // Broadcasts an event with a payload that is already JSON text (the audio path builds its
    // own). Safe from any thread; never waits for the pages; events emitted by one thread arrive
    // in the order they were emitted.
    virtual void emit_json(std::string_view event, std::string_view payload_json) = 0;

    void emit(std::string_view event, const Json& payload) { emit_json(event, payload.dump()); }
};

}  // namespace parlivo
