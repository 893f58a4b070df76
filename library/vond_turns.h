// Turns of the updates of one process on one library.  Only for library/.
//
// flock orders updates of different processes; threads of one process
// queue here first, so that only one of them at a time waits for the flock
// and none finds the library renamed over while it waited.  A library's
// file changes with every update (the new one is renamed over it), so the
// turn belongs to its name: its directory's device and inode and its name
// there, whatever path led to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vond {

class UpdateTurn {
public:
    UpdateTurn() = default;
    // Waits until no other thread of the process holds the turn of the
    // name `base` in the directory (dev, ino), then holds it; no limit.
    UpdateTurn(uint64_t dir_dev, uint64_t dir_ino, const std::string& base);
    ~UpdateTurn();
    UpdateTurn(UpdateTurn&& o) noexcept;
    UpdateTurn& operator=(UpdateTurn&& o) noexcept;
    UpdateTurn(const UpdateTurn&) = delete;
    UpdateTurn& operator=(const UpdateTurn&) = delete;

    struct Queue;       // the name's queue (vond_turns.cpp)

private:
    void release();
    std::shared_ptr<Queue> queue_;      // held while set
};

}  // namespace vond
