// File calls by descriptor: the only place where the system's file
// interface is used.  Every call retries on EINTR; none blocks on a FIFO or a
// device when it opens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dostime.h"

namespace vond::platform {

inline constexpr int kOpenFailed = -1;      // missing, no permission, bad name
inline constexpr int kOpenNotRegular = -2;  // a FIFO, device, socket or directory

// Opens an existing regular file for reading.  The open itself never waits
// (O_NONBLOCK, cleared again once the file is known to be regular).
// @return a descriptor; kOpenFailed; kOpenNotRegular (nothing stays open).
int file_open_read(const char* path);

// Opens a file for writing, creating it with mode 0666 less the umask when
// it is missing.  An existing file is NOT emptied yet: the caller first makes
// sure it is not a file it must keep (file_same), then calls file_empty.  A
// FIFO without a reader is refused rather than waited for.
// @return a descriptor, or kOpenFailed.
int file_open_write(const char* path);

// Cuts a regular file to length 0; other files (devices) are left alone.
// @return false when the truncation failed.
bool file_empty(int fd);

// True when the descriptor leads to a regular file.
bool file_is_regular(int fd);

// True when both descriptors lead to one file (same device and inode).
bool file_same(int fd_a, int fd_b);

// Reads up to n bytes, retrying partial reads, so that fewer than n come back
// only at the end of the file.  @return bytes read (0 at the end), or -1.
int64_t file_read(int fd, void* buf, std::size_t n);

// Writes all n bytes, retrying partial writes.  @return false when any write
// failed (full disk, I/O error): some of the bytes may have been written.
bool file_write(int fd, const void* buf, std::size_t n);

// @return 0, or -1 when the close reported an error (a delayed write error).
int file_close(int fd);

// whence: 0 from the start, 1 from the current position, 2 from the end.
// @return the new position, or -1 (also for any other whence).
int64_t file_seek(int fd, int64_t offset, int whence);

// @return the file's length, or -1.
int64_t file_length(int fd);

// The file's last-modified time as DOS words.  @return false when the file
// could not be asked; `stamp` is then kDosEarliest.
bool file_get_dos_time(int fd, DosStamp& stamp);

// Sets the file's last-modified time to the moment the DOS words name (the
// access time is left as it is).  @return false when the system refused.
bool file_set_dos_time(int fd, DosStamp stamp);

}  // namespace vond::platform
