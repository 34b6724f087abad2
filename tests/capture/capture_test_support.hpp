#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/event_sink.hpp"
#include "source_scripted.hpp"

namespace parlivo::capture::testing {

// An application identity of its own per test, so each test has a diagnostic log of its own.
class TestIdentity {
  public:
    TestIdentity();
    ~TestIdentity();
    TestIdentity(const TestIdentity&) = delete;
    TestIdentity& operator=(const TestIdentity&) = delete;

    const Identity& identity() const { return m_identity; }
    // Message parts of the log's lines, without the time stamps.
    std::vector<std::string> log() const;

  private:
    std::string m_identifier;
    Identity m_identity;
};

struct Event {
    std::string name;
    Json payload;
};

// Parses a bridge event message ({"event":...,"payload":...}).
Event parse_event(const std::string& message);

// An event sink that delivers every event at once on the emitting thread, so a test can follow
// the engine step by step. It can be told to fail a delivery.
class ImmediateSink final : public EventSink {
  public:
    explicit ImmediateSink(const Identity& identity) : m_identity(identity) {}

    std::function<void(const Event&)> on_event;
    // Deliveries are counted from 1; this one throws as a failed delivery would.
    int fail_delivery = 0;

    const Identity& identity() const override { return m_identity; }
    void emit_json(std::string_view event, std::string_view payload_json) override;

  private:
    const Identity& m_identity;
    int m_deliveries = 0;
};

// A continuous byte stream cut into packets of the given sizes (in 2-byte engine frames).
struct Stream {
    std::vector<std::uint8_t> bytes;
    std::vector<ScriptedPacket> packets;
};
Stream make_stream(const std::vector<std::uint32_t>& packet_frames);

// The state of an audio-state payload; any other payload as the string it is.
std::string state_of(const Json& payload);

// The frame's bytes from an audio-frame payload.
std::vector<std::uint8_t> frame_bytes(const Json& payload);

}  // namespace parlivo::capture::testing
