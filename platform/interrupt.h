// Files that must not outlive an interrupted process.  A program (the tool)
// installs one handler for SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGXFSZ and SIGABRT, and an exit hook: each removes every registered file that its name still
// leads to; the handler then lets the signal end the process as it would
// have.  Without them (a host of the library keeps its own) registrations
// only record.  The registry is process-wide because a signal handler can
// reach nothing else.
#pragma once

namespace vond::platform {

// Installs the handler and the exit hook, once per process.  A signal the
// process was started to ignore stays ignored.
void install_interrupt_cleanup();

// While a hold lives, the handler defers a signal instead of acting on it;
// the last hold to end raises it again.  Creating a file and registering it
// happen under one hold, so a signal can neither miss a file that has a name
// nor remove a name that is not ours yet.
class SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
};

// One registered file: `name` (a single component, copied) in the directory
// dir_fd, open as fd.  The handler removes the name only while it leads to
// that very file.  dir_fd and fd must stay open until the registration ends.
class Registration {
public:
    Registration() = default;
    ~Registration() { drop(); }
    Registration(Registration&& o) noexcept;
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // Registers the file, ending any earlier registration of this object.
    // @return false when the name is too long to hold (the kernel refuses
    // such names anyway).
    bool add(int dir_fd, const char* name, int fd);
    void drop();
    bool active() const { return slot_ != nullptr; }

private:
    struct Slot* slot_ = nullptr;
};

}  // namespace vond::platform
