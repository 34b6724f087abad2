/*
 * Starts and stops the audio capture thread and keeps the state shared with it. A start claims a
 * fresh running flag, hands it to a new thread together with two report senders, stores the thread
 * handle, then blocks until a report arrives or the wait runs out. A stop only clears the flag;
 * the thread notices before its next read and winds down by itself. Threads are detached, never
 * joined, so the sink must outlive them.
 */
#include "capture/controller.hpp"

#include <cstdio>
#include <system_error>

#include "capture/engine.hpp"
#include "diag/log.hpp"

namespace parlivo::capture {

// A false flag from the outset spares clear() and running() a null check.
CaptureState::CaptureState() : m_running(std::make_shared<std::atomic<bool>>(false)) {}

CaptureState::~CaptureState() {
    std::lock_guard lock(m_worker_mutex);
    // Destroying a thread handle that is still joinable would call std::terminate.
    if (m_worker && m_worker->joinable()) {
        m_worker->detach();
    }
}

std::shared_ptr<std::atomic<bool>> CaptureState::claim() {
    // Check and replacement share one lock, so two starts at once cannot both claim a run.
    std::lock_guard lock(m_running_mutex);
    if (m_running->load()) {
        return nullptr;
    }
    m_running = std::make_shared<std::atomic<bool>>(true);
    return m_running;
}

void CaptureState::clear() {
    std::lock_guard lock(m_running_mutex);
    m_running->store(false);
}

bool CaptureState::running() const {
    std::lock_guard lock(m_running_mutex);
    return m_running->load();
}

bool CaptureState::replace_worker(std::thread thread) {
    std::unique_lock lock(m_worker_mutex, std::defer_lock);
    try {
        lock.lock();
    } catch (const std::system_error&) {
        thread.detach();
        return false;
    }
    // Assigning over a joinable std::thread terminates the process, so the old handle is let go
    // first.
    if (m_worker && m_worker->joinable()) {
        m_worker->detach();
    }
    m_worker = std::move(thread);
    return true;
}

bool capture_supported() {
    return true;
}

std::expected<void, std::string> start_system_audio(EventSink& sink, CaptureState& state,
                                                    const CaptureBackend& backend,
                                                    std::chrono::milliseconds startup_wait) {
    const std::string api(backend.names.api);
    diag::write_log_line(sink.identity(), api + " start requested");

    auto running = state.claim();
    if (!running) {
        return std::unexpected(std::string("系统声音采集已经在运行"));
    }

    auto channel = make_startup_channel();
    std::thread thread;
    try {
        thread = std::thread(capture_thread_entry,
                             CaptureRun{.sink = &sink,
                                        .running = running,
                                        .routine_end = std::move(channel.routine_end),
                                        .entry_end = std::move(channel.entry_end),
                                        .backend = backend});
    } catch (const std::system_error& e) {
        // No thread exists to clear the flag, and left set it would make later starts fail until a
        // stop.
        running->store(false);
        return std::unexpected(std::string(e.what()));
    }
    if (!state.replace_worker(std::move(thread))) {
        // The new thread runs on; the next stop or its own failure ends it.
        return std::unexpected(std::string("采集状态锁已损坏"));
    }

    const auto report = channel.receiver.wait_for(startup_wait);
    // The run is not cancelled here: its flag stays set, so a later start is refused until a stop
    // or the run's own end.
    if (!report) {
        diag::write_log_line(sink.identity(), api + " startup timed out");
        return std::unexpected(std::string(backend.names.system) + " 系统声音采集启动超时");
    }
    diag::write_log_line(sink.identity(), api + " startup result: " + debug_notation(*report));
    return *report;
}

void stop_system_audio(CaptureState& state) {
    state.clear();
}

std::string debug_notation(const StartupReport& report) {
    if (report) {
        return "Ok(())";
    }
    std::string out = "Err(\"";
    for (const char c : report.error()) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[12];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += "\")";
    return out;
}

}  // namespace parlivo::capture
