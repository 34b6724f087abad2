#pragma once

// The one-shot report from a capture thread to the start command that waits for it: an
// unbounded queue with one receiving end and two sending ends. Sending never blocks; a send
// after the receiving end is gone fails quietly.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace parlivo::capture {

// Success, or the failure message for the user.
using StartupReport = std::expected<void, std::string>;

namespace detail {
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<StartupReport> reports;
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

class StartupSender {
  public:
    StartupSender() = default;
    explicit StartupSender(std::shared_ptr<detail::ChannelCore> core);
    StartupSender(StartupSender&& other) noexcept = default;
    StartupSender& operator=(StartupSender&& other) noexcept;
    StartupSender(const StartupSender&) = delete;
    StartupSender& operator=(const StartupSender&) = delete;
    ~StartupSender();

    // False when the receiving end is gone (the report is dropped).
    bool send(StartupReport report);

  private:
    void drop();
    std::shared_ptr<detail::ChannelCore> m_core;
};

class StartupReceiver {
  public:
    explicit StartupReceiver(std::shared_ptr<detail::ChannelCore> core);
    StartupReceiver(StartupReceiver&&) noexcept = default;
    StartupReceiver(const StartupReceiver&) = delete;
    StartupReceiver& operator=(const StartupReceiver&) = delete;
    ~StartupReceiver();

    // The first report, or nothing when the time ran out or every sending end was released
    // without a report.
    std::optional<StartupReport> wait_for(std::chrono::milliseconds timeout);

  private:
    std::shared_ptr<detail::ChannelCore> m_core;
};

struct StartupChannel {
    StartupReceiver receiver;
    StartupSender routine_end;  // sends success once the stream runs
    StartupSender entry_end;    // sends the failure that ended the routine
};

StartupChannel make_startup_channel();

}  // namespace parlivo::capture
