/*
 * Runs queued tasks in order on one worker thread: Post appends under the mutex and wakes the
 * thread, and run takes one task at a time and runs it outside the lock. Stop sets the stopping
 * flag, stores a final task and joins. Once the flag is set, the loop exits before taking another
 * task. Tasks still queued are then destroyed unrun on the worker, and the final task runs there
 * last.
 */
#include "platform/react-native/instance/task_thread.h"

#include <winsock2.h>
#include <windows.h>

namespace morvane::react_native {

// thread_ is declared last, so the mutex, condition variable and queue exist before run starts
// using them.
TaskThread::TaskThread() : thread_([this] { run(); }) {}

TaskThread::~TaskThread() { Stop(); }

bool TaskThread::Post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void TaskThread::Stop(std::function<void()> last) noexcept {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            last_ = std::move(last);
        }
    }
    wake_.notify_one();
    // Joining from the worker itself would deadlock, so a Stop made there only sets the flag.
    if (thread_.joinable() && !IsCurrent()) {
        thread_.join();
    }
}

void TaskThread::run() noexcept {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) {
                break;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            ::OutputDebugStringA("Script thread: a task ended with an exception\n");
        }
    }
    std::deque<std::function<void()>> dropped;
    std::function<void()> last;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
        last.swap(last_);
    }
    try {
        dropped.clear();
        if (last) {
            last();
        }
    } catch (...) {
        ::OutputDebugStringA("Script thread: stopping ended with an exception\n");
    }
}

}  // namespace morvane::react_native
