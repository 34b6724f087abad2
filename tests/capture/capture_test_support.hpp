#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capture/source_scripted.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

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

// A shell that delivers every event at once on the emitting thread, so a test can follow the
// engine step by step. It can be told to fail a delivery.
class ImmediateBackend final : public shell::Backend {
  public:
    std::function<void(const Event&)> on_event;
    // Deliveries are counted from 1; this one throws as a failed delivery would.
    int fail_delivery = 0;

    void post_to_ui(std::function<void()> task) override;
    bool send_to_page(std::string_view label, const std::string& message) override;
    std::vector<std::string> page_labels() const override { return {"main"}; }
    std::expected<shell::Window*, std::string> window(std::string_view) override {
        return std::unexpected(std::string("no windows"));
    }
    std::vector<shell::WindowSummary> list_windows() const override { return {}; }
    std::optional<shell::MonitorInfo> primary_monitor() const override { return std::nullopt; }
    std::vector<shell::MonitorInfo> available_monitors() const override { return {}; }
    std::expected<void, std::string> open_url(const std::string&) override {
        return std::unexpected(std::string("no desktop"));
    }
    std::expected<void, std::string> reveal_item_in_dir(const std::string&) override {
        return std::unexpected(std::string("no desktop"));
    }
    void request_exit(int) override {}

  private:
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
