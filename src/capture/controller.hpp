#pragma once

// The capture controller: the managed CaptureState and what the three audio commands do.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/event_sink.hpp"
#include "capture/packet_source.hpp"
#include "capture/startup_channel.hpp"

namespace parlivo::capture {

inline constexpr std::chrono::milliseconds k_startup_wait{5000};

// Shared between the commands and the capture threads.
//
// Every run gets a running flag of its own. A stop clears the flag of the current run; a start
// that follows before the stopped thread has noticed installs a fresh flag, so the old thread
// still sees its own flag cleared and winds down, and when it ends it clears only its own flag,
// never the one of the run that replaced it. Two threads therefore never go on capturing
// together, and a start never has to wait for the previous thread.
class CaptureState {
  public:
    CaptureState();
    CaptureState(const CaptureState&) = delete;
    CaptureState& operator=(const CaptureState&) = delete;
    // Leaves a capture thread running: it ends with the process.
    ~CaptureState();

    // Claims the running state for a new run. Answers the new run's flag (already true), or
    // nothing when a run is still running.
    std::shared_ptr<std::atomic<bool>> claim();
    // Clears the current run's flag; harmless when nothing runs.
    void clear();
    bool running() const;

    // Keeps the handle of the newest capture thread, releasing the previous one without
    // waiting for it. False when the lock could not be taken (the thread is then released).
    bool replace_worker(std::thread thread);

  private:
    mutable std::mutex m_running_mutex;  // guards the replacement of the pointer only
    std::shared_ptr<std::atomic<bool>> m_running;
    std::mutex m_worker_mutex;
    std::optional<std::thread> m_worker;
};

bool capture_supported();

// Starts a capture thread and waits up to `startup_wait` for its start-up report.
std::expected<void, std::string> start_system_audio(
    EventSink& sink, CaptureState& state, const CaptureBackend& backend,
    std::chrono::milliseconds startup_wait = k_startup_wait);

void stop_system_audio(CaptureState& state);

// "Ok(())" or Err("<message with \" \\ and control characters escaped>").
std::string debug_notation(const StartupReport& report);

}  // namespace parlivo::capture
