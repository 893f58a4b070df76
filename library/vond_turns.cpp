// The turns of one process's updates, a queue per library name.
#include "library/vond_turns.h"

#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace vond {

struct UpdateTurn::Queue {
    std::mutex turn;
    std::tuple<uint64_t, uint64_t, std::string> key;
};

namespace {

// The queues of the names whose turns are held or waited for, process-wide
// by their nature: the threads that meet here share nothing else.  A queue
// lives while a turn of it is held or waited for.
struct Queues {
    std::mutex mutex;
    std::map<std::tuple<uint64_t, uint64_t, std::string>, std::weak_ptr<UpdateTurn::Queue>> by_name;
};

Queues& queues() {
    static Queues q;
    return q;
}

}  // namespace

UpdateTurn::UpdateTurn(uint64_t dir_dev, uint64_t dir_ino, const std::string& base) {
    auto key = std::make_tuple(dir_dev, dir_ino, base);
    Queues& q = queues();
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        std::weak_ptr<Queue>& slot = q.by_name[key];
        queue = slot.lock();
        if (!queue) {
            queue = std::make_shared<Queue>();
            queue->key = std::move(key);
            slot = queue;
        }
    }
    queue->turn.lock();
    queue_ = std::move(queue);
}

UpdateTurn::~UpdateTurn() { release(); }

UpdateTurn::UpdateTurn(UpdateTurn&& o) noexcept : queue_(std::move(o.queue_)) {}

UpdateTurn& UpdateTurn::operator=(UpdateTurn&& o) noexcept {
    if (this != &o) {
        release();
        queue_ = std::move(o.queue_);
    }
    return *this;
}

void UpdateTurn::release() {
    if (!queue_) return;
    queue_->turn.unlock();
    Queues& q = queues();
    std::lock_guard<std::mutex> lock(q.mutex);
    // The last one out takes the name's entry with it.
    if (queue_.use_count() == 1) q.by_name.erase(queue_->key);
    queue_.reset();
}

}  // namespace vond
