// The worker threads.
#include "library/vond_workers.h"

namespace vond {

WorkerPool::WorkerPool(int n) : max_threads_(n > 0 ? static_cast<std::size_t>(n) : 1) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // The job is already queued when a thread is started, so the new worker finds it under the
    // lock without needing the notification; a worker that was waiting may take it first.
    if (threads_.size() < max_threads_) threads_.emplace_back([this] { run(); });
    ready_.notify_one();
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
        // Run with the mutex released, so other workers can take jobs meanwhile.
        job();
    }
}

}  // namespace vond
