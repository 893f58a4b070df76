// The fuzz targets' private directory: one per process, so parallel fuzzing
// jobs never share files; made on first use and removed at exit, with
// everything in it, by the scratch directory's destructor.  Under $TMPDIR
// when it is set; else in memory (/dev/shm) where that is a tmpfs, since
// the targets make and remove files for every input; else under /tmp.
#pragma once

#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_files.h"

namespace vond::fuzz {

inline const std::string& work_dir() {
    static const vond::test::TempDir dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        struct statfs fs;
        constexpr long kTmpfsMagic = 0x01021994;
        if ((!tmp || !*tmp) && statfs("/dev/shm", &fs) == 0 && fs.f_type == kTmpfsMagic &&
            access("/dev/shm", W_OK) == 0)
            setenv("TMPDIR", "/dev/shm", 1);
        return vond::test::TempDir("vond.fuzz");
    }();
    return dir.path();
}

}  // namespace vond::fuzz
