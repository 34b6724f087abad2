#include "capture/source_scripted.hpp"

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
    return 2;
}

std::expected<void, std::string> ScriptedSource::start() {
    call("start");
    if (m_script.fail_at == SetupStep::Start) {
        return std::unexpected(setup_failure(SetupStep::Start));
    }
    return {};
}

std::expected<Packet, std::string> ScriptedSource::read() {
    call("read");
    std::size_t index = 0;
    if (m_script.burst > 0) {
        if (m_arrived.empty()) {
            return Packet{};
        }
        index = m_arrived.front();
        m_arrived.pop_front();
    } else {
        if (m_next >= m_script.packets.size()) {
            return Packet{};
        }
        index = m_next++;
    }
    const auto& packet = m_script.packets[index];
    if (packet.switch_to) {
        m_switch = DeviceSwitch{.from = m_device, .to = *packet.switch_to};
        m_device = *packet.switch_to;
    }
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
