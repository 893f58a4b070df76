// File calls by descriptor over POSIX.
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vond::platform {

namespace {

// O_NONBLOCK made the open itself safe; reads and writes of the file are to
// wait as usual.
bool clear_nonblock(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

int open_retry(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do fd = open(path, flags, mode);
    while (fd == -1 && errno == EINTR);
    return fd;
}

}  // namespace

int file_open_read(const char* path) {
    if (!path) return kOpenFailed;
    const int fd = open_retry(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd == -1) return kOpenFailed;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return kOpenFailed;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return kOpenNotRegular;
    }
    if (!clear_nonblock(fd)) {
        close(fd);
        return kOpenFailed;
    }
    return fd;
}

int file_open_write(const char* path) {
    if (!path) return kOpenFailed;
    // No O_TRUNC here: the caller empties the file once it knows that the file
    // is not its own input.
    const int fd = open_retry(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd == -1) return kOpenFailed;
    if (!clear_nonblock(fd)) {
        close(fd);
        return kOpenFailed;
    }
    return fd;
}

bool file_empty(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return true;
    int rc;
    do rc = ftruncate(fd, 0);
    while (rc == -1 && errno == EINTR);
    return rc == 0;
}

bool file_is_regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool file_same(int fd_a, int fd_b) {
    struct stat a, b;
    if (fstat(fd_a, &a) != 0 || fstat(fd_b, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int64_t file_read(int fd, void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, p + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return static_cast<int64_t>(got);
}

bool file_write(int fd, const void* buf, std::size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (w == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

int file_close(int fd) {
    // After EINTR the descriptor is gone on Linux: retrying could close a
    // descriptor that another thread has just been given.
    if (close(fd) == 0 || errno == EINTR) return 0;
    return -1;
}

int64_t file_seek(int fd, int64_t offset, int whence) {
    static_assert(sizeof(off_t) == 8, "64-bit file offsets");
    int how;
    switch (whence) {
        case 0: how = SEEK_SET; break;
        case 1: how = SEEK_CUR; break;
        case 2: how = SEEK_END; break;
        default: return -1;
    }
    return lseek(fd, offset, how);
}

int64_t file_length(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

bool file_get_dos_time(int fd, DosStamp& stamp) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        stamp = kDosEarliest;
        return false;
    }
    stamp = dos_stamp_from_time(st.st_mtim.tv_sec);
    return true;
}

bool file_set_dos_time(int fd, DosStamp stamp) {
    const std::time_t t = time_from_dos_stamp(stamp);
    if (t == static_cast<std::time_t>(-1)) return false;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    return futimens(fd, times) == 0;
}

}  // namespace vond::platform
