// A seam for tests and fuzz targets: the Nth use of one system call fails
// with a chosen errno, or raises a chosen signal just before it is made, so
// that every error path and every moment of a run can be reached on
// purpose.  Built in only where VOND_FAULTS is defined (the test and fuzz
// builds); elsewhere `injected` is a constant 0 and the rest is absent.
//
// The armed fault is one process-wide slot, as the system calls it stands
// in for are process-wide: a test arms it, runs one operation (on any of its
// threads) and disarms it.  A build with the seam also reads VOND_FAULT from
// the environment at its first system call, so that a test can arm a tool
// it runs as a child: "CALL:N:ERRNO" or "CALL:N:sigNUMBER" (read:3:5 fails
// the third read with EIO; write:1:sig15 raises SIGTERM at the first write).
#pragma once

#include <cstdint>

namespace vond::platform::faults {

enum class Call : uint8_t {
    kOpen, kClose, kRead, kWrite, kSeek, kStat, kSync, kTruncate, kLock, kChmod, kChown, kTimes, kSetFlags,
    kLink, kRename, kUnlink, kMkdir, kReadlink, kMemfd, kPipe, kRandom,
    kCount
};

// The name VOND_FAULT gives a call ("open", "read", ...), or nullptr.
const char* call_name(Call call);

#ifdef VOND_FAULTS
// From now on, the `nth` use (1 = the next) of `call` fails with `error`
// (a positive errno) or, for a `signal` > 0, raises that signal and is then
// made as usual.  Replaces any fault armed before.
void arm(Call call, uint64_t nth, int error, int signal = 0);
// Arms what a VOND_FAULT text says ("read:3:5", "write:1:sig15").
// @return false, and nothing armed, when the text names no call.
bool arm_from_text(const char* text);
void disarm();
// Whether the armed fault has been given since it was armed.
bool fired();
// Counted by every wrapper of `call`.  @return the errno to fail with, or 0.
int take(Call call);
inline int injected(Call call) { return take(call); }
#else
inline int injected(Call) { return 0; }
#endif

}  // namespace vond::platform::faults
