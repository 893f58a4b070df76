// Work done ahead on worker threads and taken back in the order it was
// handed out, within a window of jobs and bytes in flight.  Workers only
// compute: every report, error and write that others see happens on the
// calling thread as the results are taken, so a call gives the same results
// in the same order for any number of workers.  Only for library/.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vond {

class WorkerPool {
public:
    // Up to n threads, started as jobs come: a walk that hands nothing over
    // runs with no thread beside it, so it pays nothing for being offered
    // workers (every thread alive makes each release of memory costlier).
    explicit WorkerPool(int n);
    // Jobs not yet started are dropped; running ones finish first.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job, starting a thread for it while fewer than n run.  A
    // thread that can't be had (no memory for its stack, no thread left)
    // means fewer threads from then on, never a failure.
    // @return false when no thread runs and none could be started: the job
    //         is dropped, and the caller does the work itself.
    [[nodiscard]] bool submit(std::function<void()> job);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::size_t max_threads_;
    std::vector<std::thread> threads_;      // touched by the owner's thread only
};

// Work handed out ahead and taken back in the order it was handed out, each
// job beside the caller's record of it (Key: what it stands for), at most
// max_jobs in flight and no more than max_bytes of their weights unless the
// window is empty.  The one shape of work ahead: the update's AddAhead has
// it too.  A job that no thread can take is done at once; one that ran out
// of memory gives no result: the caller does that work itself.
template <class Key, class Result>
class Ahead {
public:
    Ahead(WorkerPool& pool, std::size_t max_jobs, int64_t max_bytes)
        : pool_(pool), max_jobs_(max_jobs), max_bytes_(max_bytes) {}

    bool room(int64_t bytes) const {
        return inflight_.size() < max_jobs_ && (inflight_.empty() || bytes_ + bytes <= max_bytes_);
    }
    bool empty() const { return inflight_.empty(); }

    void push(Key key, std::function<Result()> job, int64_t bytes) {
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        inflight_.push_back({std::move(key), task->get_future(), bytes});
        bytes_ += bytes;
        if (!pool_.submit([task] { (*task)(); })) (*task)();
    }

    // Waits for the oldest job.  The window must not be empty.
    std::pair<Key, std::optional<Result>> take() {
        Slot slot = std::move(inflight_.front());
        inflight_.pop_front();
        bytes_ -= slot.bytes;
        std::optional<Result> result;
        try {
            result.emplace(slot.result.get());
        } catch (const std::bad_alloc&) {
        }
        return {std::move(slot.key), std::move(result)};
    }

private:
    struct Slot {
        Key key;
        std::future<Result> result;
        int64_t bytes;
    };
    WorkerPool& pool_;
    std::size_t max_jobs_;
    int64_t max_bytes_;
    int64_t bytes_ = 0;
    std::deque<Slot> inflight_;
};

// The window of one operation: two jobs a worker, 64 MiB of file bytes.
inline constexpr int64_t kAheadBytes = int64_t{64} << 20;

}  // namespace vond
