// A small tmpfs mounted on a fresh directory for the life of the object, as
// a full or read-only file system that tests can make.  Mounting needs root:
// mounted() tells whether it took place, and tests skip without it.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vond::test {

class SmallDisk {
public:
    explicit SmallDisk(const std::string& where, const char* size = "1m") : path_(where) {
        std::filesystem::create_directories(path_);
        const std::string opts = std::string("size=") + size;
        mounted_ = getuid() == 0 && mount("tmpfs", path_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    bool make_read_only() { return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace vond::test
