/*
 * Turns a source's reports of losses and moves into what its next read hands out. lost() starts
 * the clock, moved_to() stops it and turns the time passed into owed silence, and before_stream()
 * pays out that silence before it looks at a loss.
 */
#include "capture/device_follow.hpp"

#include <algorithm>
#include <utility>

namespace parlivo::capture {

void DeviceFollow::opened(FollowedDevice device) {
    m_device = std::move(device);
}

void DeviceFollow::lost(std::string failure, Clock::time_point now) {
    if (m_lost_at) {
        return;
    }
    m_lost_at = now;
    m_lost_failure = std::move(failure);
}

void DeviceFollow::moved_to(FollowedDevice device, Clock::time_point began, Clock::time_point now,
                            std::uint32_t unread_frames) {
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(now - m_lost_at.value_or(began));
    // Time becomes frames at the stream rate: a 250 ms move with 160 unread frames owes 4000 + 160
    // = 4160.
    const std::int64_t frames =
        std::max<std::int64_t>(took.count(), 0) * k_stream_rate / 1'000'000 + unread_frames;
    m_gap_frames = static_cast<std::uint32_t>(
        std::min<std::int64_t>(std::int64_t{m_gap_frames} + frames, k_max_gap_frames));
    // A return to the same device, as after a format change, still owes silence but announces no
    // switch.
    if (device.id != m_device.id) {
        m_switch = DeviceSwitch{.from = m_device.name, .to = device.name};
    }
    m_device = std::move(device);
    m_lost_at.reset();
    m_no_device = false;
}

void DeviceFollow::no_device() {
    if (m_lost_at) {
        m_no_device = true;
    }
}

bool DeviceFollow::worth_moving_to(const std::string& default_id) const {
    return m_lost_at.has_value() || default_id != m_device.id;
}

std::optional<std::expected<Packet, std::string>> DeviceFollow::before_stream(
    Clock::time_point now) {
    if (m_gap_frames > 0) {
        m_holding_silence = true;
        return Packet{.data = nullptr, .frames = std::exchange(m_gap_frames, 0), .silent = true};
    }
    if (!m_lost_at) {
        return std::nullopt;
    }
    // Exactly 2000 ms after the loss the run still waits; only a longer wait or no_device() fails
    // it.
    if (m_no_device || now - *m_lost_at > k_lost_grace) {
        return std::unexpected(m_lost_failure);
    }
    return Packet{};
}

bool DeviceFollow::release_silence() {
    return std::exchange(m_holding_silence, false);
}

std::optional<DeviceSwitch> DeviceFollow::take_switch() {
    return std::exchange(m_switch, std::nullopt);
}

}  // namespace parlivo::capture
