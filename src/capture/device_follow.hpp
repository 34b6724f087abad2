#pragma once

// The one rule by which a run follows the default output, for every packet source. A source
// only reports what its audio system told it: the stream it records ended ("lost"), it now
// records another device ("moved to"), or the system names no output at all. This decides what
// the run makes of that: how long a lost run waits for another output, the silence that keeps
// frames in their place in time across a move, and the switch the engine announces.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "capture/packet_source.hpp"

namespace parlivo::capture {

// After the recorded device went away, how long the system may take to name another output
// before the run fails.
inline constexpr std::chrono::milliseconds k_lost_grace{2000};
// Silence handed on for one move is capped, so a long stall never turns into a long burst.
inline constexpr std::uint32_t k_max_gap_frames = 16000;
// Sample frames per second of every source's stream (16 kHz mono).
inline constexpr std::uint32_t k_stream_rate = 16000;

// A device as a source knows it: the system's identifier, and the name shown to the user.
struct FollowedDevice {
    std::string id;
    std::string name;
};

class DeviceFollow {
  public:
    using Clock = std::chrono::steady_clock;

    // The device the run records from its start.
    void opened(FollowedDevice device);

    // Reports of the source.

    // The recorded stream ended under the run. `failure` is the message the run ends with when
    // no other output turns up in time. A loss while already lost changes nothing.
    void lost(std::string failure, Clock::time_point now);
    // The source records `device` now. The move began at `began` (a lost run's gap runs from the
    // loss instead); `unread_frames` were still waiting in the old stream and are dropped. Both
    // come back as silence.
    void moved_to(FollowedDevice device, Clock::time_point began, Clock::time_point now,
                  std::uint32_t unread_frames = 0);
    // The system names no output device at all: a lost run fails at once.
    void no_device();

    // Decisions.

    bool is_lost() const { return m_lost_at.has_value(); }
    // Whether a move to the device the system names as the default is due: it is another
    // device, or the recorded one is lost (a stream invalidated by a format change comes back
    // on the same device).
    bool worth_moving_to(const std::string& default_id) const;
    // What a read hands out before the stream is looked at: the silence of a move, the failure
    // of a lost run, or nothing while a lost run waits. Empty: read the stream.
    std::optional<std::expected<Packet, std::string>> before_stream(Clock::time_point now);
    // Whether the packet being released was the silence handed out by before_stream.
    bool release_silence();
    // The move since the last call, once.
    std::optional<DeviceSwitch> take_switch();

    const FollowedDevice& device() const { return m_device; }

  private:
    FollowedDevice m_device;
    std::optional<Clock::time_point> m_lost_at;
    std::string m_lost_failure;
    bool m_no_device = false;
    // Silence still to hand out for the time moves took, in sample frames.
    std::uint32_t m_gap_frames = 0;
    bool m_holding_silence = false;
    std::optional<DeviceSwitch> m_switch;
};

// A packet source that follows the default output by this rule: the device it names and the
// switch it answers are the rule's.
class FollowingSource : public PacketSource {
  public:
    std::string device_name() const final { return m_follow.device().name; }
    std::optional<DeviceSwitch> take_device_switch() final { return m_follow.take_switch(); }

  protected:
    DeviceFollow m_follow;
};

}  // namespace parlivo::capture
