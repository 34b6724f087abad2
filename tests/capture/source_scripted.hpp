#pragma once

// A packet source that plays a table of packets, for exercising the engine, the controller and
// the device-following rule without an audio system. Built for the tests only.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/device_follow.hpp"
#include "capture/packet_source.hpp"

namespace parlivo::capture {

// The set-up steps of a real source, in order; a script can make any of them fail.
enum class SetupStep {
    Init,
    Endpoint,
    Activate,
    DevicePeriod,
    Initialize,
    Event,
    CaptureClient,
    Start
};

struct ScriptedPacket {
    std::vector<std::uint8_t> bytes;           // two bytes per frame; empty: nothing waiting
    bool silent = false;                       // the bytes are then not to be read
    std::optional<std::string> read_error;     // error description: the read fails
    std::optional<std::string> release_error;  // error description: the release fails
    bool discontinuity = false;                // the device lost data before this packet

    // What the source reports to the device-following rule before the packet, in this order.
    // While the rule holds the run lost, a packet's bytes are not read (the stream is gone).
    std::chrono::milliseconds elapsed{0};    // the scripted clock moves on this much first
    std::optional<std::string> lost;         // error description: the recorded stream ended
    bool no_device = false;                  // the system names no output device
    std::optional<std::string> switch_to;    // the source records this device now
    std::chrono::milliseconds move_took{0};  // how long the move to it took
};

struct Script {
    CaptureNames names = k_wasapi_names;
    std::vector<ScriptedPacket> packets;  // one per read; once used up, reads find nothing
    std::optional<SetupStep> fail_at;
    std::string failure_description = "scripted failure (0x80004005)";
    std::optional<std::string> stop_error;  // error description: stopping fails
    // Runs on the capture thread before every operation, with its name: "open", "start",
    // "read", "release", "wait", "stop", and "close" when the source is destroyed. A test can
    // record the calls or hold the thread here.
    std::function<void(std::string_view)> on_call;
    // wait() returns at once while packets remain, as if the device always had data; after
    // that it sleeps this long, at most the timeout.
    std::chrono::milliseconds idle_wait{2};
    std::string device = "Scripted output";
    // 0: every packet is waiting from the start. Otherwise packets arrive this many at a time,
    // one burst per wait(), into a device buffer of `capacity` packets that overwrites its
    // oldest packet when full, as an audio device does with data nobody read in time.
    std::size_t burst = 0;
    std::size_t capacity = 0;
};

class ScriptedSource final : public FollowingSource {
  public:
    explicit ScriptedSource(Script script) : m_script(std::move(script)) {}
    ~ScriptedSource() override;

    std::expected<std::uint32_t, std::string> open() override;
    std::expected<void, std::string> start() override;
    std::expected<Packet, std::string> read() override;
    std::expected<void, std::string> release(std::uint32_t frames) override;
    void wait(std::chrono::milliseconds timeout) override;
    std::expected<void, std::string> stop() override;

    // Packets the device buffer overwrote before they were read (burst mode).
    std::size_t lost() const { return m_lost; }
    // Every packet of the script has been handed out or dropped.
    bool used_up() const;

  private:
    void call(std::string_view name);
    std::string setup_failure(SetupStep step) const;
    // The index of the next packet to read, taken from the script; empty when none is waiting.
    std::optional<std::size_t> take_next();
    void report(const ScriptedPacket& packet);

    Script m_script;
    std::size_t m_next = 0;
    std::optional<std::size_t> m_held;  // index of the packet read but not yet released
    // Burst mode: indices of the packets that have arrived and were not read yet.
    std::deque<std::size_t> m_arrived;
    std::size_t m_lost = 0;
    DeviceFollow::Clock::time_point m_now;  // the scripted clock
    // A packet whose reports were made but which waits behind the silence of a move.
    std::optional<std::size_t> m_put_back;
};

// A backend whose every run plays a copy of `script`.
CaptureBackend scripted_backend(Script script);

}  // namespace parlivo::capture
