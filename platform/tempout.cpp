// Temporary outputs over openat, linkat and renameat2.
#include "platform/tempout.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vond::platform {

namespace {

struct Split {
    std::string dir, base;
};

// Both separators split, as everywhere in the system.
Split split_path(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string unique_name() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string name = "vond.";
    for (int i = 0; i < 6; ++i) name += kChars[rng() % (sizeof kChars - 1)];
    return name;
}

int sync_fd(int fd) {
    int rc;
    do rc = fsync(fd);
    while (rc == -1 && errno == EINTR);
    // A directory on a file system that can't sync one is not a failure.
    return rc == 0 || errno == EINVAL ? 0 : errno;
}

}  // namespace

OutputKind output_kind(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return OutputKind::kMissing;
    if (S_ISREG(st.st_mode)) return OutputKind::kRegular;
    if (S_ISDIR(st.st_mode)) return OutputKind::kDirectory;
    return OutputKind::kOther;
}

int remove_file(const char* path) { return unlink(path) == 0 ? 0 : errno; }

std::unique_ptr<TempOutput> TempOutput::create_beside(const std::string& target, int& err) {
    const Split where = split_path(target);
    const int dir_fd = open(where.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd == -1) {
        err = errno;
        return nullptr;
    }
    int fd = openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd != -1) return std::unique_ptr<TempOutput>(new TempOutput(fd, dir_fd, where.dir, where.base, ""));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = unique_name();
        fd = openat(dir_fd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd != -1) return std::unique_ptr<TempOutput>(new TempOutput(fd, dir_fd, where.dir, where.base, name));
        if (errno != EEXIST) break;
    }
    err = errno;
    close(dir_fd);
    return nullptr;
}

TempOutput::TempOutput(int fd, int dir_fd, std::string dir, std::string target, std::string name)
    : fd_(fd), dir_fd_(dir_fd), dir_(std::move(dir)), target_(std::move(target)) {
    if (!name.empty()) named(std::move(name));
}

void TempOutput::named(std::string name) {
    name_ = std::move(name);
    guard_ = std::make_unique<RemoveOnInterrupt>(dir_ + "/" + name_);
}

TempOutput::~TempOutput() {
    if (fd_ != -1) close(fd_);
    if (!done_ && !name_.empty()) unlinkat(dir_fd_, name_.c_str(), 0);
    close(dir_fd_);
}

int TempOutput::link_as(const std::string& name) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    if (linkat(AT_FDCWD, proc.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    // Without /proc, linking by descriptor needs the capability to do so.
    return linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

int TempOutput::commit(bool replace) {
    const int err = put_in_place(replace);
    // The name is in place now (or the file gone with the descriptor): a
    // failed close can't undo either.
    close(fd_);
    fd_ = -1;
    return err;
}

int TempOutput::put_in_place(bool replace) {
    if (const int err = sync_fd(fd_); err != 0) return err;
    if (name_.empty()) {
        if (!replace) {
            const int err = link_as(target_);
            if (err != 0) return err;
            done_ = true;
            return sync_fd(dir_fd_);
        }
        // An unnamed file can't be renamed: it gets a name of its own first.
        for (int attempt = 0; attempt < 100 && name_.empty(); ++attempt) {
            std::string name = unique_name();
            const int err = link_as(name);
            if (err == 0) named(std::move(name));
            else if (err != EEXIST) return err;
        }
        if (name_.empty()) return EEXIST;
    }
    if (replace) {
        if (renameat(dir_fd_, name_.c_str(), dir_fd_, target_.c_str()) != 0) return errno;
    } else if (renameat2(dir_fd_, name_.c_str(), dir_fd_, target_.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL) return errno;
        // No RENAME_NOREPLACE here: a hard link refuses an existing name too.
        if (linkat(dir_fd_, name_.c_str(), dir_fd_, target_.c_str(), 0) != 0) return errno;
        unlinkat(dir_fd_, name_.c_str(), 0);
    }
    done_ = true;
    return sync_fd(dir_fd_);
}

}  // namespace vond::platform
