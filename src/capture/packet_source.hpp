#pragma once

// The seam between the capture engine and the platform's audio system. Everything above it
// (queue, framing, counters, events, the start-up report) is platform-free.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlivo::capture {

// Words that name the audio interface and the operating system in messages and log lines, and
// the name of the capture thread.
struct CaptureNames {
    std::string_view api;     // "WASAPI", "PulseAudio"
    std::string_view system;  // "Windows", "Linux"
    const char* thread;       // at most 15 characters (Linux's limit)
};

inline constexpr CaptureNames k_wasapi_names{
    .api = "WASAPI", .system = "Windows", .thread = "wasapi-loopback"};
inline constexpr CaptureNames k_pulse_names{
    .api = "PulseAudio", .system = "Linux", .thread = "pulse-loopback"};

// One packet as the audio system delivered it. `data` stays valid until release(); it is not
// read when the packet is flagged silent.
struct Packet {
    const std::uint8_t* data = nullptr;
    std::uint32_t frames = 0;
    bool silent = false;
    // The audio system lost data just before this packet (it was not read in time).
    bool discontinuity = false;
};

// The source moved to another device during the run: the device it left and the one it records
// now, by their display names.
struct DeviceSwitch {
    std::string from;
    std::string to;
};

// Errors are complete messages for the user (see the helpers below); the engine passes them on
// unchanged.
class PacketSource {
  public:
    virtual ~PacketSource() = default;  // releases every object the source acquired

    // Acquires the device and prepares a stream of 16 kHz mono s16le without starting it.
    // Answers the number of bytes in one frame of the stream (one sample of the one channel).
    virtual std::expected<std::uint32_t, std::string> open() = 0;
    virtual std::expected<void, std::string> start() = 0;
    // The next packet, or one of 0 frames when nothing is waiting. Never blocks.
    virtual std::expected<Packet, std::string> read() = 0;
    // Hands back the packet read last; only called for packets of more than 0 frames.
    virtual std::expected<void, std::string> release(std::uint32_t frames) = 0;
    // Sleeps until the audio system has data or the time is up; how it ended does not matter.
    virtual void wait(std::chrono::milliseconds timeout) = 0;
    virtual std::expected<void, std::string> stop() = 0;

    // The display name of the device being recorded; empty before open() or when unknown.
    virtual std::string device_name() const { return {}; }
    // A source that follows the default output moves on its own inside read() and wait(); each
    // move is answered here once, after the fact.
    virtual std::optional<DeviceSwitch> take_device_switch() { return std::nullopt; }
};

// Called on the capture thread, so that every audio object lives on that thread only.
using SourceFactory = std::function<std::unique_ptr<PacketSource>()>;

struct CaptureBackend {
    CaptureNames names;
    SourceFactory make_source;
};

// The build platform's loopback capture (WASAPI on Windows, PulseAudio elsewhere).
CaptureBackend platform_backend();

// Names the calling thread for debuggers and process listings; best effort.
void name_current_thread(const char* name);

// Message texts shared by every source.

// "<text> (0x8889000A)", or "(0x8889000A)" alone when there is no text for the code.
std::string describe_code(std::string_view text, std::uint32_t code);
// Failure to initialise the audio system for the thread (COM on Windows).
std::string init_failure(const CaptureNames& names, std::string_view description);
// Failure of any other call into the audio system, during set-up or while capturing.
std::string capture_failure(const CaptureNames& names, std::string_view description);

}  // namespace parlivo::capture
