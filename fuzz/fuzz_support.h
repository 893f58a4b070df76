// What every fuzz target shares: its private directory (fuzz/work_dir.h),
// the one way a check fails, and the process's set-up.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "fuzz/work_dir.h"

namespace vond::fuzz {

// A failed check names itself on standard error and stops the process the
// way a sanitizer's finding does, so libFuzzer keeps the input.
inline void check(bool ok, const char* target, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s: %s\n", target, what);
    __builtin_trap();
}

// Waits for a child to end.  A signal the target is sent meanwhile
// (libFuzzer's timer among them) interrupts the wait, not the child.
// @return false when there is no such child.
inline bool wait_child(pid_t pid, int& status) {
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) return true;
        if (errno != EINTR) return false;
    }
}

// Dates are compared as DOS words: the targets run in UTC, where every
// valid pair names exactly one moment.
inline void fuzz_initialize() {
    setenv("TZ", "UTC0", 1);
    tzset();
}

}  // namespace vond::fuzz
