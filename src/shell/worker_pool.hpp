#pragma once

// A small fixed set of threads for the asynchronous commands, with a bounded queue in front of
// them, so that calls to a service that never answers cannot pile up threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parlivo::shell {

class WorkerPool {
  public:
    static constexpr std::size_t k_threads = 4;
    static constexpr std::size_t k_queue = 256;

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Drops what still waits and joins the threads once their current task ends.
    ~WorkerPool();

    // Queues the task; starts another thread while all are busy and fewer than k_threads run.
    // The refusal text when the queue is full or no thread can be started.
    std::expected<void, std::string> submit(std::function<void()> task);

  private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace parlivo::shell
