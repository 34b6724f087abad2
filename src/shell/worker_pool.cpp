/*
 * Runs queued tasks on threads started on demand and kept until destruction, with one mutex
 * guarding the queue, the idle count and the stop flag.
 */
#include "shell/worker_pool.hpp"

#include <system_error>

namespace parlivo::shell {

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) {
        thread.join();
    }
}

std::expected<void, std::string> WorkerPool::submit(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    if (m_queue.size() >= k_queue) {
        return std::unexpected(std::string("too many commands waiting"));
    }
    // Idle threads are compared with tasks already queued: with one idle thread and one task
    // waiting for it, 1 <= 1 starts a second.
    if (m_idle <= m_queue.size() && m_threads.size() < k_threads) {
        try {
            m_threads.emplace_back([this] { work(); });
            ++m_idle;
        } catch (const std::system_error& e) {
            // With other threads running, a failed start is tolerated and the task waits for one
            // of them.
            if (m_threads.empty()) {
                return std::unexpected(std::string(e.what()));
            }
        }
    }
    m_queue.push_back(std::move(task));
    m_wake.notify_one();
    return {};
}

void WorkerPool::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) {
            return;
        }
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        --m_idle;
        lock.unlock();
        // Exceptions never leave a thread entry; the tasks answer their own errors.
        try {
            task();
        } catch (...) {
        }
        // Frees what the task captured before the lock is taken again.
        task = nullptr;
        lock.lock();
        ++m_idle;
    }
}

}  // namespace parlivo::shell
