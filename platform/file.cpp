// Files by descriptor and by name over the POSIX system-call wrappers.
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/sys.h"

namespace vond::platform {

static_assert(kCurrentDir == AT_FDCWD && kOpenRead == O_RDONLY && kOpenReadWrite == O_RDWR);

namespace {

FileKind kind_of(mode_t m) {
    if (S_ISREG(m)) return FileKind::kRegular;
    if (S_ISDIR(m)) return FileKind::kDirectory;
    if (S_ISLNK(m)) return FileKind::kSymlink;
    if (S_ISFIFO(m) || S_ISCHR(m) || S_ISBLK(m)) return FileKind::kSpecial;
    // Sockets end up here, as no test above takes them.
    return FileKind::kOther;
}

void fill(const struct stat& st, FileInfo& info) {
    info.kind = kind_of(st.st_mode);
    info.dev = st.st_dev;
    info.ino = st.st_ino;
    info.size = st.st_size;
    info.mode = st.st_mode & 07777;
    info.uid = st.st_uid;
    info.gid = st.st_gid;
    info.links = static_cast<uint32_t>(st.st_nlink);
    info.mtime = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    info.ctime = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// O_NONBLOCK made the open itself safe; reads and writes are to wait as usual.
// The opens here set no other flag that F_SETFL changes, so clearing them
// all clears O_NONBLOCK alone, in one call.
int clear_nonblock(int fd) { return sys::fcntl_setfl(fd, 0); }

}  // namespace

int Fd::close() {
    if (fd_ < 0) return 0;
    // The member is emptied before the close, so even a close that reports an error is not
    // repeated by the destructor, when the number may already belong to another file.
    return sys::close(std::exchange(fd_, -1));
}

int file_info(int fd, FileInfo& info) {
    struct stat st;
    const int rc = sys::fstat(fd, st);
    if (rc == 0) fill(st, info);
    return rc;
}

int file_info_at(int dir_fd, const char* path, bool follow, FileInfo& info) {
    struct stat st;
    const int rc = sys::fstatat(dir_fd, path, st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
    // A missing name is a success with a default FileInfo, so a caller must look at the fields,
    // not just the return value, to learn whether anything is there.
    if (rc == -ENOENT) {
        info = FileInfo{};
        return 0;
    }
    if (rc == 0) fill(st, info);
    return rc;
}

int open_regular(int dir_fd, const char* path, int access, FileInfo* info) {
    if (!path) return -EFAULT;
    // O_NONBLOCK stays: reads and writes of a regular file wait as they
    // would without it (it has no effect on regular files), which spares
    // every opened file a system call.
    return backend::regular_only(Fd(sys::openat(dir_fd, path, access | O_CLOEXEC | O_NONBLOCK)), info);
}

int open_in_place(int dir_fd, const char* path, const FileInfo& decided, bool through_link) {
    // O_NOCTTY keeps a terminal device from becoming the process's controlling terminal.
    const int flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (through_link ? 0 : O_NOFOLLOW);
    Fd fd(sys::openat(dir_fd, path, flags));
    // Under O_NOFOLLOW, ELOOP is what a symbolic link in the last place of the path gives, so it
    // is reported as a replacement.
    if (!fd) return fd.get() == -ELOOP ? kErrChanged : fd.get();
    FileInfo now;
    if (const int rc = file_info(fd.get(), now); rc < 0) return rc;
    // Whatever was opened, nothing has been written to it: only the very
    // FIFO or device decided on takes the bytes.
    if (now.kind != FileKind::kSpecial || !now.same_file(decided)) return kErrChanged;
    if (const int rc = clear_nonblock(fd.get()); rc < 0) return rc;
    return fd.release();
}

int create_exclusive(int dir_fd, const char* path, FileMode mode) {
    return sys::openat(dir_fd, path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

int open_output(const char* path) {
    if (!path) return -EFAULT;
    // There is no O_TRUNC, so opening leaves old contents in place; empty_regular is the separate
    // step that drops them.
    Fd fd(sys::openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
    if (!fd) return fd.get();
    if (const int rc = clear_nonblock(fd.get()); rc < 0) return rc;
    return fd.release();
}

int set_length(int fd, int64_t length) { return sys::ftruncate(fd, length); }

int empty_regular(int fd) {
    FileInfo info;
    if (const int rc = file_info(fd, info); rc < 0) return rc;
    // Pipes and devices have no length to cut, and ftruncate would fail on them, so they count as
    // done.
    if (info.kind != FileKind::kRegular || info.size == 0) return 0;
    return sys::ftruncate(fd, 0);
}

int open_directory(int dir_fd, const char* path) {
    return sys::openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int open_stream(const char* path) {
    if (!path) return -EFAULT;
    return sys::openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

int open_null_sink() { return sys::openat(AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC); }

int memory_file() { return sys::memfd_create("vond", MFD_CLOEXEC); }

int open_pipe(Fd& read_end, Fd& write_end, int capacity) {
    int fds[2];
    if (const int rc = sys::pipe2(fds, O_CLOEXEC); rc < 0) return rc;
    // Assigning closes whatever the two owners held before; if pipe2 fails, both are left as they
    // were.
    read_end = Fd(fds[0]);
    write_end = Fd(fds[1]);
    (void)sys::set_pipe_size(fds[1], capacity);    // a smaller pipe only means more rounds
    return 0;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::size_t descriptors_ahead() {
    const int64_t limit = sys::open_files_limit();
    // A quarter of the limit, kept within 1 to 256: a limit of 1024 gives 256, 64 gives 16 and 2
    // gives 1. If the limit can't be read, 16 is used.
    return limit < 0 ? 16 : static_cast<std::size_t>(std::clamp<int64_t>(limit / 4, 1, 256));
}

// Opening through /proc makes a new open file description with its own offset, where dup would
// share the offset with fd.
int reopen_read(int fd) { return sys::openat(AT_FDCWD, fd_path(fd).c_str(), O_RDONLY | O_CLOEXEC); }

int64_t seek(int fd, int64_t offset, int whence) { return sys::lseek(fd, offset, whence); }

int sync_file(int fd) { return sys::fsync(fd); }

int sync_directory(int dir_fd) {
    Fd here;
    // AT_FDCWD is a marker for the *at calls and not a descriptor that fsync can take, so the
    // current directory is opened for the call.
    if (dir_fd == AT_FDCWD) {
        here = Fd(open_directory(AT_FDCWD, "."));
        if (!here) return here.get();
        dir_fd = here.get();
    }
    const int rc = sys::fsync(dir_fd);
    // Some file systems can't sync a directory and answer EINVAL; that counts as success.
    return rc == -EINVAL ? 0 : rc;
}

int lock_exclusive(int fd) { return sys::flock(fd, LOCK_EX); }

int remove_at(int dir_fd, const char* path) { return sys::unlinkat(dir_fd, path, 0); }

int make_directory(int dir_fd, const char* path, FileMode mode) { return sys::mkdirat(dir_fd, path, mode); }

int set_mode(int fd, uint32_t mode) { return sys::fchmod(fd, mode & 07777); }

int set_owner(int fd, uint32_t uid, uint32_t gid) { return sys::fchown(fd, uid, gid); }

int set_mtime(int fd, const FileTime& mtime) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime.tv_sec), mtime.tv_nsec}};
    return sys::futimens(fd, times);
}

uint32_t new_file_mode() {
#ifdef __EMSCRIPTEN__
    // The browser's runtime starts with a umask of 0777 that no user chose:
    // under it every new file would be mode 0, which not even its maker may
    // open again.  There is no user's mask to follow there.
    return 0644u;
#endif
    // The umask can be read without changing it only from /proc; where that
    // fails, setting it twice is the only way, once for the process.
    static const uint32_t mode = [] {
        unsigned mask = 022;
        bool known = false;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (!known && std::fgets(line, sizeof line, f))
                known = std::sscanf(line, "Umask: %o", &mask) == 1;
            std::fclose(f);
        }
        if (!known) {
            mask = sys::umask(022);
            sys::umask(static_cast<mode_t>(mask));
        }
        return 0666u & ~mask;
    }();
    return mode;
}

}  // namespace vond::platform
