#include "capture/startup_channel.hpp"

namespace parlivo::capture {

StartupSender::StartupSender(std::shared_ptr<detail::ChannelCore> core) : m_core(std::move(core)) {
    std::lock_guard lock(m_core->mutex);
    ++m_core->senders;
}

StartupSender& StartupSender::operator=(StartupSender&& other) noexcept {
    if (this != &other) {
        drop();
        m_core = std::move(other.m_core);
    }
    return *this;
}

StartupSender::~StartupSender() {
    drop();
}

void StartupSender::drop() {
    if (!m_core) {
        return;
    }
    {
        std::lock_guard lock(m_core->mutex);
        --m_core->senders;
    }
    m_core->changed.notify_all();
    m_core.reset();
}

bool StartupSender::send(StartupReport report) {
    if (!m_core) {
        return false;
    }
    {
        std::lock_guard lock(m_core->mutex);
        if (!m_core->receiver_alive) {
            return false;
        }
        m_core->reports.push_back(std::move(report));
    }
    m_core->changed.notify_all();
    return true;
}

StartupReceiver::StartupReceiver(std::shared_ptr<detail::ChannelCore> core)
    : m_core(std::move(core)) {}

StartupReceiver::~StartupReceiver() {
    if (!m_core) {
        return;
    }
    std::lock_guard lock(m_core->mutex);
    m_core->receiver_alive = false;
    m_core->reports.clear();
}

std::optional<StartupReport> StartupReceiver::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_core->mutex);
    m_core->changed.wait_for(lock, timeout,
                             [&] { return !m_core->reports.empty() || m_core->senders == 0; });
    if (m_core->reports.empty()) {
        return std::nullopt;
    }
    StartupReport report = std::move(m_core->reports.front());
    m_core->reports.pop_front();
    return report;
}

StartupChannel make_startup_channel() {
    auto core = std::make_shared<detail::ChannelCore>();
    return StartupChannel{.receiver = StartupReceiver(core),
                          .routine_end = StartupSender(core),
                          .entry_end = StartupSender(core)};
}

}  // namespace parlivo::capture
