// The capture engine's framing on arbitrary packet sequences. Each packet is a flag byte (bit 0
// silent, bit 1 a discontinuity, bit 2 nothing waiting), a frame count byte, and that many
// two-byte frames taken from the input. Every frame sent must be 1920 bytes of JSON numbers,
// and the frames together must be exactly the stream the packets carried.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "capture/engine.hpp"

namespace {

using namespace parlivo;
using namespace parlivo::capture;

class InputSource final : public PacketSource {
  public:
    InputSource(std::span<const std::uint8_t> input, std::atomic<bool>& running)
        : m_input(input), m_running(running) {}

    std::expected<std::uint32_t, std::string> open() override { return 2; }
    std::expected<void, std::string> start() override { return {}; }
    std::expected<Packet, std::string> read() override {
        if (m_input.size() < 2) {
            m_running = false;
            return Packet{};
        }
        const std::uint8_t flags = m_input[0];
        std::size_t frames = m_input[1];
        m_input = m_input.subspan(2);
        if (flags & 4) {
            return Packet{};
        }
        frames = std::min(frames, m_input.size() / 2);
        Packet packet{.data = m_input.data(),
                      .frames = static_cast<std::uint32_t>(frames),
                      .silent = (flags & 1) != 0,
                      .discontinuity = (flags & 2) != 0};
        if (packet.silent) {
            packet.data = nullptr;
            expected.insert(expected.end(), frames * 2, 0);
        } else {
            expected.insert(expected.end(), m_input.begin(), m_input.begin() + frames * 2);
        }
        m_input = m_input.subspan(frames * 2);
        return packet;
    }
    std::expected<void, std::string> release(std::uint32_t) override { return {}; }
    void wait(std::chrono::milliseconds) override {}
    std::expected<void, std::string> stop() override { return {}; }

    std::vector<std::uint8_t> expected;

  private:
    std::span<const std::uint8_t> m_input;
    std::atomic<bool>& m_running;
};

class FrameSink final : public EventSink {
  public:
    const Identity& identity() const override { return k_identity; }
    void emit_json(std::string_view event, std::string_view payload) override {
        if (event != "audio-frame") {
            return;
        }
        const Json frame = Json::parse(payload, nullptr, false);
        if (!frame.is_array() || frame.size() != k_frame_bytes) {
            std::abort();
        }
        for (const Json& value : frame) {
            if (!value.is_number_unsigned() || value.get<unsigned>() > 255) {
                std::abort();
            }
            received.push_back(static_cast<std::uint8_t>(value.get<unsigned>()));
        }
    }
    std::vector<std::uint8_t> received;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The engine writes progress lines to the diagnostic log: keep them out of the user's.
    const auto folder = std::filesystem::temp_directory_path() / "parlivo-capture-fuzz";
    std::filesystem::create_directories(folder);
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::atomic<bool> running{true};
    InputSource source(std::span(data, size), running);
    FrameSink sink;
    StartupSender started;
    if (!capture_routine(sink, running, started, source, k_pulse_names)) {
        std::abort();
    }
    const std::size_t whole = source.expected.size() / k_frame_bytes * k_frame_bytes;
    if (sink.received.size() != whole ||
        !std::equal(sink.received.begin(), sink.received.end(), source.expected.begin())) {
        std::abort();
    }
    return 0;
}
