// The backend's steps over POSIX and Linux calls.
#include "platform/backend.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>

#include "platform/file.h"
#include "platform/sys.h"

namespace vond::platform::backend {

int64_t read_some(int fd, void* buf, std::size_t n) { return sys::read(fd, buf, n); }
int64_t write_some(int fd, const void* buf, std::size_t n) { return sys::write(fd, buf, n); }

#ifdef __EMSCRIPTEN__
const char* errno_text(int errnum) { return std::strerror(errnum); }   // no strerrordesc_np; one thread there
#else
const char* errno_text(int errnum) { return strerrordesc_np(errnum); }
#endif

bool local_time(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

int read_link(int dir_fd, const char* path, std::string& text) {
    char link[PATH_MAX];
    const ssize_t n = sys::readlinkat(dir_fd, path, link, sizeof link);
    if (n < 0) return static_cast<int>(n);
    if (static_cast<std::size_t>(n) == sizeof link) return -ENAMETOOLONG;
    text.assign(link, static_cast<std::size_t>(n));
    return 0;
}

int scan_directory(int dir_fd, const std::string& dir, const std::function<bool(const char*)>& wanted,
                   const std::function<void(const char*)>& found) {
    Fd fd(open_directory(dir_fd, dir.c_str()));
    if (!fd) return fd.get() == -ENOENT || fd.get() == -ENOTDIR ? 0 : fd.get();
    // Closed however the scan ends: `found` may throw (no memory for a name).
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(fdopendir(fd.get()), closedir);
    DIR* const d = stream.get();
    if (!d) return -errno;
    fd.release();       // the stream owns it now
    while (const dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..") || !wanted(e->d_name)) continue;
        // The entry's type, where the file system gives it, spares a look:
        // only a link (what it leads to counts) or an unknown type is looked at.
        if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
        FileInfo info;
        if (e->d_type != DT_REG &&
            (file_info_at(dirfd(d), e->d_name, true, info) != 0 || info.kind != FileKind::kRegular))
            continue;
        found(e->d_name);
    }
    return 0;
}

bool random_bits(uint64_t& bits) { return sys::getrandom(&bits, sizeof bits) == static_cast<ssize_t>(sizeof bits); }

int create_unnamed(int dir_fd, uint32_t mode) {
    return sys::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
}

// Whether a link can be made from the descriptor itself (AT_EMPTY_PATH: a
// capability before Linux 6.10, anyone's since), which costs about what an
// exclusive create does; through /proc costs a third more.  Tried until it
// is refused once.
static std::atomic<bool> g_link_by_descriptor{true};

int link_unnamed(int fd, int dir_fd, const char* name) {
    if (g_link_by_descriptor.load()) {
        const int rc = sys::linkat(fd, "", dir_fd, name, AT_EMPTY_PATH);
        if (rc != -ENOENT && rc != -EPERM) return rc;
        g_link_by_descriptor.store(false);
    }
    return sys::linkat(AT_FDCWD, fd_path(fd).c_str(), dir_fd, name, AT_SYMLINK_FOLLOW);
}

int rename_in(int dir_fd, const char* from, const char* to, bool replace) {
    if (replace) return sys::renameat2(dir_fd, from, dir_fd, to, 0);
    int rc = sys::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE);
    if (rc == -EINVAL) {
        // No RENAME_NOREPLACE on this file system: a hard link refuses an
        // existing name too.
        rc = sys::linkat(dir_fd, from, dir_fd, to, 0);
        if (rc == 0) (void)sys::unlinkat(dir_fd, from, 0);
    }
    return rc;
}

}  // namespace vond::platform::backend
