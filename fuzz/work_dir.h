// The fuzz targets' private directory: one per process, so parallel fuzzing
// jobs never share files; made on first use and removed at exit, with
// everything in it, by the scratch directory's destructor.
#pragma once

#include <string>

#include "tests/support/test_files.h"

namespace vond::fuzz {

inline const std::string& work_dir() {
    static const vond::test::TempDir dir("vond.fuzz");
    return dir.path();
}

}  // namespace vond::fuzz
