// The one owner of a file descriptor: move-only, closes exactly once, and
// hands a failed close (a delayed write error) to whoever asks.  Every layer
// that owns a descriptor holds it in an Fd.
#pragma once

#include <utility>

namespace vond::platform {

// A negative value is no descriptor: it may be the error code of the call
// that failed to make one, kept so that release() hands it on.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }

    // Closes the descriptor.  @return 0 (also when none was held), or
    // -errno for the error the close reported.
    int close();

private:
    void reset() { (void)close(); }
    int fd_ = -1;
};

}  // namespace vond::platform
