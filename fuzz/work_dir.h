// The fuzz targets' private directory: one per process, so parallel fuzzing
// jobs never share files; removed at exit by the owner's destructor, which
// runs while the path is still alive.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace vond::fuzz {

class WorkDir {
public:
    WorkDir() {
        const char* base = std::getenv("TMPDIR");
        path_ = std::string(base && *base ? base : "/tmp") + "/vond.fuzz.XXXXXX";
        if (!mkdtemp(path_.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline const std::string& work_dir() {
    static const WorkDir dir;
    return dir.path();
}

}  // namespace vond::fuzz
