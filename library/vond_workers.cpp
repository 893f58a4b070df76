// The worker threads.
#include "library/vond_workers.h"

#include <new>
#include <system_error>

namespace vond {

// Runs queued jobs on threads that submit() starts one by one up to the limit, each looping in
// run() until the pool is destroyed. The queue and the stop flag are shared under the mutex. A
// count below 1 still allows one thread.
WorkerPool::WorkerPool(int n) : max_threads_(n > 0 ? static_cast<std::size_t>(n) : 1) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    ready_.notify_all();
    // Joined only after the lock's scope has ended: a woken worker must take the mutex to see the
    // stop flag and return.
    for (std::thread& t : threads_) t.join();
}

bool WorkerPool::submit(std::function<void()> job) {
    try {
        if (threads_.size() < max_threads_) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
        max_threads_ = threads_.size();
    } catch (const std::bad_alloc&) {
        max_threads_ = threads_.size();
    }
    if (threads_.empty()) return false;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
        return false;
    }
    ready_.notify_one();
    return true;
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace vond
