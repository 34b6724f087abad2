/*
 * Gives capture tests a log of their own, a repeatable byte stream and readers that turn events
 * and log lines back into plain values. make_stream keeps its bytes both whole and cut into
 * packets, so frames recovered with frame_bytes can be compared with the original. A TestIdentity
 * must outlive the sinks that refer to it, and its log must be read before its destructor removes
 * the folder.
 */
#include "capture_test_support.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "diag/log.hpp"
#include "diag/paths.hpp"

namespace parlivo::capture::testing {

namespace {

std::string unique_identifier() {
    // The random number separates test processes; the counter separates identities within one.
    static std::atomic<int> counter{0};
    std::random_device random;
    return "parlivo-capture-test-" + std::to_string(random()) + "-" + std::to_string(++counter);
}

}  // namespace

TestIdentity::TestIdentity()
    : m_identifier(unique_identifier()),
      m_identity{.product_name = "Parlivo",
                 .version = "1.0.0",
                 .identifier = m_identifier,
                 .package_name = "parlivo-desktop",
                 .description = "test",
                 .author = "test"} {}

TestIdentity::~TestIdentity() {
    if (auto folder = diag::app_data_folder(m_identity)) {
        // The error_code overload reports a failed removal without throwing, which inside a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(*folder, ignored);
    }
}

std::vector<std::string> TestIdentity::log() const {
    std::vector<std::string> messages;
    auto path = diag::log_file_path(m_identity);
    if (!path) {
        return messages;
    }
    std::ifstream file(*path, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        // Cuts at the first "] ", so "[stamp] ready" becomes "ready"; a line without a leading
        // bracket is kept whole.
        const auto end = line.find("] ");
        messages.push_back(line.starts_with("[") && end != std::string::npos ? line.substr(end + 2)
                                                                             : line);
    }
    return messages;
}

Event parse_event(const std::string& message) {
    const Json parsed = Json::parse(message);
    return Event{.name = parsed.at("event").get<std::string>(), .payload = parsed.at("payload")};
}

void ImmediateSink::emit_json(std::string_view event, std::string_view payload_json) {
    // With fail_delivery at 2, the second event throws before on_event sees it and the third
    // passes again. The default 0 never matches.
    if (++m_deliveries == fail_delivery) {
        throw std::runtime_error("the page is gone");
    }
    if (on_event) {
        on_event(Event{.name = std::string(event), .payload = Json::parse(payload_json)});
    }
}

Stream make_stream(const std::vector<std::uint32_t>& packet_frames) {
    Stream stream;
    for (const auto frames : packet_frames) {
        ScriptedPacket packet;
        // Two bytes per frame, numbered on across packets: sizes {3, 2} give bytes 0 to 5, then 6
        // to 9.
        for (std::uint32_t i = 0; i < frames * 2; ++i) {
            // 251 is prime, so no two frames of the stream look alike.
            const auto byte = static_cast<std::uint8_t>(stream.bytes.size() % 251);
            stream.bytes.push_back(byte);
            packet.bytes.push_back(byte);
        }
        stream.packets.push_back(std::move(packet));
    }
    return stream;
}

std::vector<std::uint8_t> frame_bytes(const Json& payload) {
    std::vector<std::uint8_t> bytes;
    for (const auto& value : payload) {
        bytes.push_back(value.get<std::uint8_t>());
    }
    return bytes;
}

std::string state_of(const Json& payload) {
    return payload.is_object() ? payload.at("state").get<std::string>()
                               : payload.get<std::string>();
}

}  // namespace parlivo::capture::testing
