// The system-call wrappers over glibc.
#include "platform/sys.h"

#include "platform/faults.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vond::platform::sys {

namespace {

// Retries the call while a signal interrupts it; a failure becomes -errno.
template <class Call>
auto retried(Call call) -> decltype(call()) {
    // The call is made again with the same arguments, so it suits only calls that have done
    // nothing when they report EINTR. errno is read straight after the failure, before anything
    // else can change it.
    for (;;) {
        const auto r = call();
        if (r >= 0) return r;
        if (errno != EINTR) return -errno;
    }
}

// A call that never reports EINTR: only the failure is translated.
template <class R>
R once(R r) {
    return r >= 0 ? r : -errno;
}

using faults::Call;
using faults::injected;  // the test seam: 0, or the errno a call is made to fail with

}  // namespace

int openat(int dir_fd, const char* path, int flags, mode_t mode) {
    // An injected error returns before the kernel is asked, so nothing has been opened or changed.
    // close differs: it has to release the descriptor first.
    if (const int e = injected(Call::kOpen)) return -e;
    return retried([&] { return ::openat(dir_fd, path, flags, mode); });
}

int close(int fd) {
    const int e = injected(Call::kClose);  // an error reported, the descriptor released all the same
    // Not retried on EINTR: Linux has released the descriptor by then, and a second close could
    // hit one that another thread just opened under the same number. A real failure takes
    // precedence over the injected one.
    if (::close(fd) == 0 || errno == EINTR) return -e;
    return -errno;
}

ssize_t read(int fd, void* buf, std::size_t n) {
    if (const int e = injected(Call::kRead)) return -e;
    // May return fewer than n bytes, and 0 at the end of the file; a caller that needs all n has
    // to loop.
    return retried([&] { return ::read(fd, buf, n); });
}
ssize_t write(int fd, const void* buf, std::size_t n) {
    if (const int e = injected(Call::kWrite)) return -e;
    // A short count is a success here, so the caller writes the rest itself.
    return retried([&] { return ::write(fd, buf, n); });
}

int64_t lseek(int fd, int64_t offset, int whence) {
    if (const int e = injected(Call::kSeek)) return -e;
    // Stops a build whose off_t is 32 bits, where large offsets would be cut on the way in.
    static_assert(sizeof(off_t) == 8, "64-bit file offsets");
    return once<int64_t>(::lseek(fd, offset, whence));
}

int fstat(int fd, struct stat& st) {
    if (const int e = injected(Call::kStat)) return -e;
    return once(::fstat(fd, &st));
}
int fstatat(int dir_fd, const char* path, struct stat& st, int flags) {
    if (const int e = injected(Call::kStat)) return -e;
    return once(::fstatat(dir_fd, path, &st, flags));
}
int fsync(int fd) {
    if (const int e = injected(Call::kSync)) return -e;
    return retried([&] { return ::fsync(fd); });
}
int ftruncate(int fd, int64_t length) {
    if (const int e = injected(Call::kTruncate)) return -e;
    return retried([&] { return ::ftruncate(fd, length); });
}
int flock(int fd, int operation) {
    if (const int e = injected(Call::kLock)) return -e;
    // Without LOCK_NB this waits for the lock, and a signal only restarts the wait; with it, a
    // lock held elsewhere returns -EWOULDBLOCK at once.
    return retried([&] { return ::flock(fd, operation); });
}
int fchmod(int fd, mode_t mode) {
    if (const int e = injected(Call::kChmod)) return -e;
    return once(::fchmod(fd, mode));
}
int fchown(int fd, uid_t uid, gid_t gid) {
    if (const int e = injected(Call::kChown)) return -e;
    return once(::fchown(fd, uid, gid));
}
int futimens(int fd, const struct timespec times[2]) {
    if (const int e = injected(Call::kTimes)) return -e;
    return once(::futimens(fd, times));
}
int fcntl_setfl(int fd, int flags) {
    if (const int e = injected(Call::kSetFlags)) return -e;
    // F_SETFL replaces the whole set of status flags, so `flags` must include those that are to
    // stay.
    return once(::fcntl(fd, F_SETFL, flags));
}

int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags) {
    if (const int e = injected(Call::kLink)) return -e;
    // linkat never replaces: an existing new_path gives -EEXIST.
    return retried([&] { return ::linkat(old_dir, old_path, new_dir, new_path, flags); });
}
int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned flags) {
    if (const int e = injected(Call::kRename)) return -e;
#ifdef __EMSCRIPTEN__
    // No renameat2 there.  The browser's file system belongs to one thread
    // of one page: nothing can come between the look and the rename.
    struct stat st;
    // The look does not follow links, so even a dangling link counts as a name taken.
    // RENAME_NOREPLACE is the one flag honoured in this branch.
    if ((flags & RENAME_NOREPLACE) && ::fstatat(new_dir, new_path, &st, AT_SYMLINK_NOFOLLOW) == 0) return -EEXIST;
    return once(::renameat(old_dir, old_path, new_dir, new_path));
#else
    return retried([&] { return ::renameat2(old_dir, old_path, new_dir, new_path, flags); });
#endif
}
int unlinkat(int dir_fd, const char* path, int flags) {
    if (const int e = injected(Call::kUnlink)) return -e;
    return retried([&] { return ::unlinkat(dir_fd, path, flags); });
}
int mkdirat(int dir_fd, const char* path, mode_t mode) {
    if (const int e = injected(Call::kMkdir)) return -e;
    return retried([&] { return ::mkdirat(dir_fd, path, mode); });
}
ssize_t readlinkat(int dir_fd, const char* path, char* buf, std::size_t size) {
    if (const int e = injected(Call::kReadlink)) return -e;
    // The text gets no terminating NUL and is cut silently to fit: a result equal to `size` may be
    // incomplete.
    return once(::readlinkat(dir_fd, path, buf, size));
}
int memfd_create(const char* name, unsigned flags) {
    if (const int e = injected(Call::kMemfd)) return -e;
#ifdef __EMSCRIPTEN__
    // No memfd_create there, and every file is in memory already: one under
    // /tmp, unnamed at once.
    static unsigned serial = 0;
    // The serial gives each file of this process its own name, and O_EXCL below refuses one that
    // already exists.
    const std::string path = std::string("/tmp/") + name + ".memfd." + std::to_string(++serial);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | ((flags & MFD_CLOEXEC) ? O_CLOEXEC : 0), 0600);
    if (fd < 0) return -errno;
    ::unlink(path.c_str());
    // The open descriptor keeps the file alive without a name; its storage goes with the last
    // close.
    return fd;
#else
    return once(::memfd_create(name, flags));
#endif
}
int madvise(void* addr, std::size_t length, int advice) { return once(::madvise(addr, length, advice)); }
int pipe2(int fds[2], int flags) {
    if (const int e = injected(Call::kPipe)) return -e;
    return once(::pipe2(fds, flags));
}
// Success is the capacity the kernel actually set, which may be rounded up from `bytes`, not 0.
int set_pipe_size(int fd, int bytes) { return once(::fcntl(fd, F_SETPIPE_SZ, bytes)); }
// Cannot fail, hence no translation. The mask is process-wide, and reading it means setting it, so
// a caller that only wants to look must put the old one back.
mode_t umask(mode_t mask) { return ::umask(mask); }
int64_t open_files_limit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return -errno;
    // The soft limit, the one in force. RLIM_INFINITY has all bits set and would turn into -1 in
    // the cast, which reads as an error, so it becomes the largest value instead.
    return lim.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(lim.rlim_cur);
}
ssize_t getrandom(void* buf, std::size_t n) {
    if (const int e = injected(Call::kRandom)) return -e;
#ifdef __EMSCRIPTEN__
    // getentropy reports 0 on success, so n is returned to match the byte count of the other
    // branch.
    return ::getentropy(buf, n) == 0 ? static_cast<ssize_t>(n) : -errno;   // at most 256 bytes
#else
    return retried([&] { return ::getrandom(buf, n, 0); });
#endif
}

}  // namespace vond::platform::sys
