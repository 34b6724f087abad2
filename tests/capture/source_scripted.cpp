#include "source_scripted.hpp"

#include <algorithm>
#include <thread>

namespace parlivo::capture {

ScriptedSource::~ScriptedSource() {
    call("close");
}

void ScriptedSource::call(std::string_view name) {
    if (m_script.on_call) {
        m_script.on_call(name);
    }
}

std::string ScriptedSource::setup_failure(SetupStep step) const {
    if (step == SetupStep::Init) {
        return init_failure(m_script.names, m_script.failure_description);
    }
    return capture_failure(m_script.names, m_script.failure_description);
}

std::expected<std::uint32_t, std::string> ScriptedSource::open() {
    call("open");
    if (m_script.fail_at && *m_script.fail_at != SetupStep::Start) {
        return std::unexpected(setup_failure(*m_script.fail_at));
    }
    m_follow.opened(FollowedDevice{.id = m_script.device, .name = m_script.device});
    return 2;
}

std::expected<void, std::string> ScriptedSource::start() {
    call("start");
    if (m_script.fail_at == SetupStep::Start) {
        return std::unexpected(setup_failure(SetupStep::Start));
    }
    return {};
}

std::optional<std::size_t> ScriptedSource::take_next() {
    if (m_put_back) {
        return std::exchange(m_put_back, std::nullopt);
    }
    if (m_script.burst > 0) {
        if (m_arrived.empty()) {
            return std::nullopt;
        }
        const std::size_t index = m_arrived.front();
        m_arrived.pop_front();
        return index;
    }
    if (m_next >= m_script.packets.size()) {
        return std::nullopt;
    }
    return m_next++;
}

bool ScriptedSource::used_up() const {
    return !m_put_back && m_arrived.empty() && m_next >= m_script.packets.size();
}

void ScriptedSource::report(const ScriptedPacket& packet) {
    m_now += packet.elapsed;
    if (packet.lost) {
        m_follow.lost(capture_failure(m_script.names, *packet.lost), m_now);
    }
    if (packet.no_device) {
        m_follow.no_device();
    }
    if (packet.switch_to) {
        m_follow.moved_to(FollowedDevice{.id = *packet.switch_to, .name = *packet.switch_to},
                          m_now - packet.move_took, m_now);
    }
}

std::expected<Packet, std::string> ScriptedSource::read() {
    call("read");
    const bool reported = m_put_back.has_value();
    const auto index = take_next();
    if (index && !reported) {
        report(m_script.packets[*index]);
    }
    if (auto decided = m_follow.before_stream(m_now)) {
        // The silence of a move goes first; the packet follows at the next read.
        if (index && decided->has_value() && (*decided)->silent) {
            m_put_back = index;
        }
        return *decided;
    }
    if (!index) {
        return Packet{};
    }
    const auto& packet = m_script.packets[*index];
    if (packet.read_error) {
        return std::unexpected(capture_failure(m_script.names, *packet.read_error));
    }
    m_held = index;
    return Packet{.data = packet.silent ? nullptr : packet.bytes.data(),
                  .frames = static_cast<std::uint32_t>(packet.bytes.size() / 2),
                  .silent = packet.silent,
                  .discontinuity = packet.discontinuity};
}

std::expected<void, std::string> ScriptedSource::release(std::uint32_t frames) {
    call("release");
    if (m_follow.release_silence()) {
        return {};
    }
    if (!m_held || m_script.packets[*m_held].bytes.size() / 2 != frames) {
        return std::unexpected(capture_failure(m_script.names, "release of a packet not held"));
    }
    const auto& packet = m_script.packets[*m_held];
    m_held.reset();
    if (packet.release_error) {
        return std::unexpected(capture_failure(m_script.names, *packet.release_error));
    }
    return {};
}

void ScriptedSource::wait(std::chrono::milliseconds timeout) {
    call("wait");
    if (m_script.burst > 0) {
        for (std::size_t i = 0; i < m_script.burst && m_next < m_script.packets.size(); ++i) {
            if (m_arrived.size() == m_script.capacity) {
                m_arrived.pop_front();
                ++m_lost;
            }
            m_arrived.push_back(m_next++);
        }
        return;
    }
    if (m_next < m_script.packets.size()) {
        return;
    }
    std::this_thread::sleep_for(std::min(timeout, m_script.idle_wait));
}

std::expected<void, std::string> ScriptedSource::stop() {
    call("stop");
    if (m_script.stop_error) {
        return std::unexpected(capture_failure(m_script.names, *m_script.stop_error));
    }
    return {};
}

CaptureBackend scripted_backend(Script script) {
    const CaptureNames names = script.names;
    return CaptureBackend{.names = names, .make_source = [script = std::move(script)] {
                              return std::make_unique<ScriptedSource>(script);
                          }};
}

}  // namespace parlivo::capture
