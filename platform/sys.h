// One wrapper for each system call that the platform layer makes on files,
// directories and descriptors.  Every wrapper gives what the call gives when
// it succeeds (a descriptor, a byte count, 0) or -errno when it fails: no
// bool, no errno read after the fact.  A call that a signal can interrupt is
// retried on EINTR here and nowhere else.  Private to platform/: the layers
// above reach the system through its own calls.
#pragma once

#include <stdio.h>  // RENAME_NOREPLACE
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Linux's value, where the C library has no name for it (emscripten's).
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace vond::platform::sys {

int openat(int dir_fd, const char* path, int flags, mode_t mode = 0);
// Always releases the descriptor (Linux closes it even when close reports
// EINTR, so a retry could close a descriptor another thread was just given).
// @return 0, or -errno for a delayed write error the close reported.
int close(int fd);
// One read or write, retried only on EINTR: a short count is the call's own.
ssize_t read(int fd, void* buf, std::size_t n);
ssize_t write(int fd, const void* buf, std::size_t n);
int64_t lseek(int fd, int64_t offset, int whence);
int fstat(int fd, struct stat& st);
int fstatat(int dir_fd, const char* path, struct stat& st, int flags);
int fsync(int fd);
int ftruncate(int fd, int64_t length);
int flock(int fd, int operation);
int fchmod(int fd, mode_t mode);
int fchown(int fd, uid_t uid, gid_t gid);
int futimens(int fd, const struct timespec times[2]);
int fcntl_setfl(int fd, int flags);
int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags);
int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path, unsigned flags);
int unlinkat(int dir_fd, const char* path, int flags);
int mkdirat(int dir_fd, const char* path, mode_t mode);
// @return the length of the link's text (not zero-ended), or -errno.
ssize_t readlinkat(int dir_fd, const char* path, char* buf, std::size_t size);
int memfd_create(const char* name, unsigned flags);
int pipe2(int fds[2], int flags);
int madvise(void* addr, std::size_t length, int advice);
// fcntl F_SETPIPE_SZ.  @return the pipe's new capacity, or -errno.
int set_pipe_size(int fd, int bytes);
// Sets the process's umask.  @return the one it had (the call cannot fail).
mode_t umask(mode_t mask);
// @return the bytes of randomness written, or -errno.
ssize_t getrandom(void* buf, std::size_t n);
// getrlimit(RLIMIT_NOFILE): the soft limit.  @return it, or -errno.
int64_t open_files_limit();

}  // namespace vond::platform::sys
