#include "shell/headless.hpp"

#include <algorithm>

namespace parlivo::shell {

void HeadlessBackend::post_to_ui(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

bool HeadlessBackend::send_to_page(std::string_view label, const std::string& message) {
    if (std::find(m_labels.begin(), m_labels.end(), label) == m_labels.end()) {
        return false;
    }
    if (m_sink) {
        m_sink(label, message);
    }
    return true;
}

std::expected<Window*, std::string> HeadlessBackend::window(std::string_view label) {
    return std::unexpected("window " + std::string(label) +
                           " is not available: no windows in headless mode");
}

std::expected<void, std::string> HeadlessBackend::open_url(const std::string& url) {
    return std::unexpected("cannot open " + url + ": no desktop in headless mode");
}

std::expected<void, std::string> HeadlessBackend::reveal_item_in_dir(const std::string& path) {
    return std::unexpected("cannot reveal " + path + ": no desktop in headless mode");
}

void HeadlessBackend::request_exit(int status) {
    {
        std::lock_guard lock(m_mutex);
        m_exit_status = status;
    }
    m_wake.notify_one();
}

std::optional<int> HeadlessBackend::run(
    std::optional<std::chrono::steady_clock::time_point> deadline,
    const std::function<bool()>& done) {
    std::unique_lock lock(m_mutex);
    while (true) {
        while (!m_tasks.empty()) {
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
        if (m_exit_status || (done && done())) {
            return m_exit_status;
        }
        if (deadline) {
            if (m_wake.wait_until(lock, *deadline) == std::cv_status::timeout && m_tasks.empty()) {
                return m_exit_status;
            }
        } else {
            m_wake.wait(lock);
        }
    }
}

}  // namespace parlivo::shell
