#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.hpp"

namespace parlivo::shell {

// A shell without windows: the UI thread is whichever thread calls run(), and pages are
// callbacks. Used by the command runner and by tests (which may record what else is asked of it).
class HeadlessBackend : public Backend {
  public:
    using MessageSink = std::function<void(std::string_view label, const std::string& message)>;

    HeadlessBackend(std::vector<std::string> labels, MessageSink sink)
        : m_labels(std::move(labels)), m_sink(std::move(sink)) {}

    void post_to_ui(std::function<void()> task) override;
    bool send_to_page(std::string_view label, const std::string& message) override;
    std::vector<std::string> page_labels() const override { return m_labels; }
    std::expected<Window*, std::string> window(std::string_view label) override;
    std::vector<WindowSummary> list_windows() const override { return {}; }
    std::optional<MonitorInfo> primary_monitor() const override { return std::nullopt; }
    std::vector<MonitorInfo> available_monitors() const override { return {}; }
    std::expected<void, std::string> open_url(const std::string& url) override;
    std::expected<void, std::string> reveal_item_in_dir(const std::string& path) override;
    void request_exit(int status) override;

    // Runs posted tasks on the calling thread until an exit is requested, `done` answers true
    // or the deadline passes. Returns the exit status if an exit was requested.
    std::optional<int> run(std::optional<std::chrono::steady_clock::time_point> deadline,
                           const std::function<bool()>& done = {});

  private:
    std::vector<std::string> m_labels;
    MessageSink m_sink;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::optional<int> m_exit_status;
};

}  // namespace parlivo::shell
