// Files that must not outlive an interrupted process: a handler for SIGINT,
// SIGTERM, SIGHUP and SIGQUIT removes every registered name, then lets the
// signal end the process as it would have.  The registry is process-wide
// because a signal handler can reach nothing else; it holds names only while
// a file under such a name is being written.  Included by platform/ and cli/.
#pragma once

#include <string>

namespace vond::platform {

// Registers `path` for removal on interrupt for the guard's lifetime.  The
// registry holds a fixed number of names; a guard that found no free slot
// still works but protects nothing (registered() tells).
class RemoveOnInterrupt {
public:
    explicit RemoveOnInterrupt(std::string path);
    ~RemoveOnInterrupt();
    RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
    RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

    bool registered() const { return slot_ >= 0; }

private:
    std::string path_;
    int slot_ = -1;
};

}  // namespace vond::platform
