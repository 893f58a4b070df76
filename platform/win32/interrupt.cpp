// Registrations on Windows only record: the library installs no handler
// there (a console's Ctrl+C ends a process without running its cleanup),
// so a file made beside its name is removed by its owner's destructor and
// error paths alone.
#include "platform/interrupt.h"

#include <utility>

namespace vond::platform {

struct Slot {};

namespace {
Slot g_recorded;    // every registration points here: only that it is active counts
}

void install_interrupt_cleanup() {}

SignalHold::SignalHold() = default;
SignalHold::~SignalHold() = default;

Registration::Registration(Registration&& o) noexcept : slot_(std::exchange(o.slot_, nullptr)) {}

Registration& Registration::operator=(Registration&& o) noexcept {
    slot_ = std::exchange(o.slot_, nullptr);
    return *this;
}

bool Registration::add(int /*dir_fd*/, const char* /*name*/, int /*fd*/) {
    slot_ = &g_recorded;
    return true;
}

void Registration::drop() { slot_ = nullptr; }

}  // namespace vond::platform
