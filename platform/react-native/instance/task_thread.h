// A thread that runs queued tasks in order: the instance's script thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace morvane::react_native {

class TaskThread {
public:
    TaskThread();
    // Stops the thread (see Stop) when it still runs.
    ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    // Queues a task; false once the thread is stopping (the task is dropped).
    bool Post(std::function<void()> task);

    // Lets the task under way finish, drops the queued ones (destroying them
    // on the thread), runs `last` there and waits for the thread to end.
    // Not to be called from a task.
    void Stop(std::function<void()> last = {}) noexcept;

    [[nodiscard]] bool IsCurrent() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run() noexcept;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::function<void()> last_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace morvane::react_native
