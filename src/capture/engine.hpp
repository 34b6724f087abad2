#pragma once

// What runs on a capture thread: set-up through a PacketSource, the capture loop that cuts the
// byte stream into 60 ms frames and emits them, and the stop path. The engine moves bytes; it
// never looks at a sample.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/event_sink.hpp"
#include "capture/packet_source.hpp"
#include "capture/startup_channel.hpp"

namespace parlivo::capture {

// 960 samples of 16-bit mono at 16 kHz: 60 ms.
inline constexpr std::size_t k_frame_bytes = 1920;
// "[" + 1920 numbers of at most three digits + 1919 commas + "]".
inline constexpr std::size_t k_max_frame_json = 7681;
inline constexpr std::chrono::milliseconds k_packet_wait{200};
// A frame is 60 ms of the stream: 32 bytes a millisecond.
inline constexpr std::size_t k_bytes_per_ms = k_frame_bytes / 60;
// How long before a frame can be complete the loop stops sleeping on its own and waits for the
// source again: more than the few milliseconds between two packets of a sound server.
inline constexpr std::chrono::milliseconds k_frame_slack{10};
inline constexpr std::uint64_t k_progress_every = 50;

// Bytes captured but not yet sent as a frame. After every drain it holds less than one frame,
// so the compaction in push() moves at most 1919 bytes.
class SampleQueue {
  public:
    void push(const std::uint8_t* data, std::size_t count);
    void push_zeros(std::size_t count);
    std::size_t size() const { return m_bytes.size() - m_head; }
    // The oldest `count` bytes; count <= size().
    std::span<const std::uint8_t> front(std::size_t count) const;
    void pop(std::size_t count);
    void clear();

  private:
    void compact();
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_head = 0;
};

// Writes "[b0,b1,...]" over `out`: plain decimal, no spaces. No general JSON writer is used,
// because this runs about 17 times a second on 1920 numbers.
void write_frame_json(std::span<const std::uint8_t> frame, std::string& out);

std::string started_log_line(const CaptureNames& names);
// {"state":"capturing"|"stopped","device":"<display name of the device recorded>"}
std::string audio_state_json(std::string_view state, const std::string& device);
std::string device_log_line(const CaptureNames& names, std::string_view device);
std::string switch_log_line(const CaptureNames& names, const DeviceSwitch& change);
// Written after every progress line: the device and the gaps the audio system reported so far.
std::string source_log_line(const CaptureNames& names, std::string_view device,
                            std::uint64_t discontinuities);
std::string progress_log_line(const CaptureNames& names, std::uint64_t frames, std::uint64_t bytes,
                              std::size_t queued);

// Everything one capture thread holds for its whole life.
struct CaptureRun {
    EventSink* sink = nullptr;
    std::shared_ptr<std::atomic<bool>> running;
    StartupSender routine_end;
    StartupSender entry_end;
    CaptureBackend backend;
};

// Set-up, capture loop and stop path. Answers the failure message when the run ended with one.
std::expected<void, std::string> capture_routine(EventSink& sink, const std::atomic<bool>& running,
                                                 StartupSender& started, PacketSource& source,
                                                 const CaptureNames& names);

// The body of a capture thread: runs the routine with a source from the backend, reports a
// failure to the start command and as `audio-error`, and clears the run's flag as its last step.
void capture_thread_entry(CaptureRun run);

}  // namespace parlivo::capture
