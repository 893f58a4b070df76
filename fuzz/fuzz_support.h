// What every fuzz target shares: its private directory (fuzz/work_dir.h),
// the one way a check fails, and the process's set-up.
#pragma once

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

// Dates are compared as DOS words: the targets run in UTC, where every
// valid pair names exactly one moment.
inline void fuzz_initialize() {
    setenv("TZ", "UTC0", 1);
    tzset();
}

}  // namespace vond::fuzz
