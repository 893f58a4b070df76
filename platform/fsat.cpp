// Directory-relative file calls over POSIX.
#include "platform/fsat.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"

namespace vond::platform {

namespace {

template <class Call>
auto retry(Call call) {
    // The result type follows the call. Only -1 with errno EINTR repeats it; any other result ends
    // the loop with errno as the call left it, which callers such as create_excl_at pass on.
    decltype(call()) r;
    do r = call();
    while (r == -1 && errno == EINTR);
    return r;
}

int open_regular(int dir_fd, const char* path, int flags) {
    if (!path) return kOpenFailed;
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before fstat could
    // tell that it is no regular file.
    const int fd = retry([&] { return openat(dir_fd, path, flags | O_CLOEXEC | O_NONBLOCK); });
    if (fd == -1) return kOpenFailed;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) err = errno;
    else if (!S_ISREG(st.st_mode)) err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    if (err == 0) {
        // F_SETFL replaces the whole set of status flags, so the current ones are read first and
        // only O_NONBLOCK is taken out.
        const int fl = fcntl(fd, F_GETFL);
        if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) err = errno;
    }
    if (err != 0) {
        close(fd);
        // Set again after close(), which may overwrite errno; open_rw_at's callers tell the cases
        // apart by it.
        errno = err;
        return err == EISDIR || err == ENXIO ? kOpenNotRegular : kOpenFailed;
    }
    return fd;
}

std::string proc_path(int fd) {
    std::string p("/proc/self/fd/");
    p.append(std::to_string(fd));
    return p;
}

// One getrandom() call a name: a std::random_device draws each of its
// values from the CPU's seed instruction, which made a temporary name cost
// more than the small member written under it.  Uniqueness comes from the
// exclusive create or link, not from the name: a clock value stands in
// should the call fail.
std::string random_name() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t bits = 0;
    // A short count is treated like a failure, so bits is either wholly random or wholly from the
    // clock and process id.
    if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        bits = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(getpid());
    }
    std::string name = "vond.";
    // Takes base-36 digits, lowest first: bits = 75 gives 75 % 36 = 3 (d), then 75 / 36 = 2 (c),
    // then zeros, so the name is "vond.dcaaaaaa".
    for (int i = 0; i < 8; ++i, bits /= sizeof kChars - 1) name += kChars[bits % (sizeof kChars - 1)];
    return name;
}

}  // namespace

int open_read_at(int dir_fd, const char* path) { return open_regular(dir_fd, path, O_RDONLY); }

int open_rw_at(int dir_fd, const char* path) {
    const int fd = open_regular(dir_fd, path, O_RDWR);
    return fd >= 0 ? fd : -1;
}

int create_excl_at(int dir_fd, const char* path) {
    return retry([&] { return openat(dir_fd, path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); });
}

bool remove_at(int dir_fd, const char* path) { return unlinkat(dir_fd, path, 0) == 0; }

int open_existing_write_at(int dir_fd, const char* path) {
    // For a FIFO without a reader, O_WRONLY with O_NONBLOCK fails instead of waiting. The flag is
    // cleared below so that later writes block as usual.
    const int fd = retry([&] { return openat(dir_fd, path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); });
    if (fd == -1) return -1;
    const int fl = fcntl(fd, F_GETFL);
    if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
        close(fd);
        return -1;
    }
    return fd;
}

int open_dir_at(int dir_fd, const char* path) {
    return retry([&] { return openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

bool lock_exclusive(int fd) { return retry([&] { return flock(fd, LOCK_EX); }) == 0; }

bool same_file_at(int fd, int dir_fd, const char* path) {
    struct stat a, b;
    // Inode numbers are unique only within one device, so both are compared. A failed look-up on
    // either side counts as a different file.
    return fstat(fd, &a) == 0 && fstatat(dir_fd, path, &b, 0) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool file_sync(int fd) { return retry([&] { return fsync(fd); }) == 0; }

bool copy_mode(int from_fd, int to_fd) {
    struct stat st;
    // The mask drops the file type bits, and fchmod, unlike creation, is not subject to the umask.
    return fstat(from_fd, &st) == 0 && fchmod(to_fd, st.st_mode & 07777) == 0;
}

int open_null_sink() { return retry([] { return open("/dev/null", O_WRONLY | O_CLOEXEC); }); }

int memory_file() { return memfd_create("vond", MFD_CLOEXEC); }

int reopen_read(int fd) {
    const std::string proc = proc_path(fd);
    // dup() would share the read position; opening through /proc makes an independent one, and
    // works for files without a name.
    return retry([&] { return open(proc.c_str(), O_RDONLY | O_CLOEXEC); });
}

int64_t size_at(int dir_fd, const char* path) {
    struct stat st;
    return fstatat(dir_fd, path, &st, 0) == 0 ? st.st_size : -1;
}

EntryKind entry_kind_at(int dir_fd, const char* path) {
    struct stat st;
    // Any failed look-up counts as kMissing, not only an absent name.
    if (fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kMissing;
    if (S_ISREG(st.st_mode)) return EntryKind::kRegular;
    if (S_ISLNK(st.st_mode)) return EntryKind::kSymlink;
    if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
    return EntryKind::kOther;
}

// `dir` must not be empty, or the result would start at the root; split_dir_base gives "." for
// that case.
std::string join_path(const std::string& dir, const std::string& name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path.append(dir).append(1, '/').append(name);
    return path;
}

// The last separator of either kind decides: "a/b\c" gives "a/b" and "c", while "a/" gives "a" and
// an empty base.
void split_dir_base(const std::string& path, std::string& dir, std::string& base) {
    // Built apart and moved in, as `path` may be one of the two.
    const std::size_t cut = path.find_last_of("/\\");
    std::string d(cut == std::string::npos ? std::string(1, '.')
                  : cut == 0               ? std::string(1, '/')
                                           : path.substr(0, cut));
    std::string b(cut == std::string::npos ? path : path.substr(cut + 1));
    dir = std::move(d);
    base = std::move(b);
}

bool TempFile::create(int dir_fd) {
    // Borrowed, not owned: commit, publish and the destructor use it, so it must stay open as long
    // as this object needs it.
    dir_fd_ = dir_fd;
    // An unnamed file needs a way to be linked later: /proc/self/fd.
    if (access("/proc/self/fd", X_OK) == 0) {
        // O_EXCL is left out because with O_TMPFILE it would forbid linking the file later. A
        // failure here falls through to the named file.
        fd_ = retry([&] { return openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); });
        if (fd_ >= 0) return true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = random_name();
        fd_ = create_excl_at(dir_fd, name.c_str());
        if (fd_ >= 0) {
            name_ = std::move(name);
            return true;
        }
        // Only a name already taken is worth another try; other errors would come back for each
        // name.
        if (errno != EEXIST) break;
    }
    return false;
}

TempFile::~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!name_.empty()) unlinkat(dir_fd_, name_.c_str(), 0);
}

bool TempFile::publish(const char* target) {
    if (fd_ < 0 || !file_sync(fd_)) return false;
    if (name_.empty()) {
        const std::string proc = proc_path(fd_);
        // The /proc entry is itself a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the
        // file behind it. linkat never replaces an existing target.
        return linkat(AT_FDCWD, proc.c_str(), dir_fd_, target, AT_SYMLINK_FOLLOW) == 0;
    }
    if (linkat(dir_fd_, name_.c_str(), dir_fd_, target, 0) != 0) return false;
    unlinkat(dir_fd_, name_.c_str(), 0);
    // With the name forgotten, the destructor has nothing left to unlink.
    name_.clear();
    return true;
}

// The caller now owns the descriptor and must close it; the destructor will neither close the file
// nor remove a name.
int TempFile::release() {
    const int fd = fd_;
    fd_ = -1;
    name_.clear();
    return fd;
}

// Needed before commit's rename, which works on names: linkat could not put an unnamed file over
// an existing target.
bool TempFile::give_name() {
    if (!name_.empty()) return true;
    const std::string proc = proc_path(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = random_name();
        if (linkat(AT_FDCWD, proc.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool TempFile::commit(const char* target, bool durable) {
    // The contents are synced before the rename, so that after a crash the target cannot name a
    // file whose data never reached the disk.
    if (fd_ < 0 || (durable && !file_sync(fd_)) || !give_name()) return false;
    // On failure name_ stays set, and the destructor removes the temporary file.
    if (renameat(dir_fd_, name_.c_str(), dir_fd_, target) != 0) return false;
    name_.clear();
    if (!durable) return true;
    // The rename lasts only once the directory is on the disk too.
    if (dir_fd_ == AT_FDCWD) {
        // AT_FDCWD is a marker, not a descriptor that fsync accepts, so the current directory is
        // opened for it.
        const int here = open_dir_at(AT_FDCWD, ".");
        if (here >= 0) {
            file_sync(here);
            close(here);
        }
    } else {
        file_sync(dir_fd_);
    }
    return true;
}

}  // namespace vond::platform
