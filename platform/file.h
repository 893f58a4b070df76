// Files by descriptor and by name relative to a directory descriptor: what
// stands at a name, opening without waiting, reading and writing whole
// buffers, syncing, locking, dating.  Nothing here changes the current
// directory.  Every call that can fail gives 0 (or a descriptor, a count)
// on success and a negative error code otherwise: -errno, or one of the two
// codes of our own below; error_text() names any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dostime.h"
#include "platform/fd.h"

namespace vond::platform {

// The current directory where a directory descriptor is asked for (the
// value of Linux's AT_FDCWD, which no descriptor has).
inline constexpr int kCurrentDir = -100;

// The two ways open_regular opens a file (the values of O_RDONLY and O_RDWR).
inline constexpr int kOpenRead = 0;
inline constexpr int kOpenReadWrite = 2;

// Permission bits (07777) as a new file is given them.
using FileMode = uint32_t;

// A moment as seconds and nanoseconds since 1970 (UTC).
struct FileTime {
    int64_t tv_sec = 0;
    long tv_nsec = 0;
};

// Beyond errno's range (below -4095), so that no system error is mistaken
// for them.
inline constexpr int kErrNotRegular = -5001;   // a FIFO, device or socket where a regular file is needed
inline constexpr int kErrChanged = -5002;      // the name no longer leads to the file decided on
inline constexpr int kErrChangedWhileRead = -5003;  // a file that changed as it was read
inline constexpr int kErrIsTheLibrary = -5004;  // a file to add that is the library itself
inline constexpr int kErrNotDosName = -5005;    // a name that is no plain 8.3 name
inline constexpr int kErrNotCodePage = -5006;   // a name with characters code page 437 lacks

// A sentence for a negative code: the system's text for -errno ("No space
// left on device"), ours for our own codes.  Never null.
const char* error_text(int err);

enum class FileKind {
    kMissing,       // nothing has the name
    kRegular,
    kDirectory,
    kSymlink,       // only when links are not followed
    kSpecial,       // a FIFO or a device: written in place, never replaced
    kOther,         // a socket
};

struct FileInfo {
    FileKind kind = FileKind::kMissing;
    uint64_t dev = 0, ino = 0;
    int64_t size = 0;
    uint32_t mode = 0;          // permission bits, 07777
    uint32_t uid = 0, gid = 0;
    uint32_t links = 0;         // hard links
    FileTime mtime{};
    FileTime ctime{};      // the last change of contents or attributes

    // True when both describe one existing file (device and inode).
    bool same_file(const FileInfo& o) const {
        return kind != FileKind::kMissing && o.kind != FileKind::kMissing && dev == o.dev && ino == o.ino;
    }
};

// True when a file read from its start, `bytes_read` in all (-1: not read
// to its end), changed meanwhile: it was modified or changed after `before`
// was taken, or, read to its end, it held another number of bytes than it
// said (a size of 0 says nothing: files of /proc report it).
bool changed_while_read(const FileInfo& before, const FileInfo& after, int64_t bytes_read);

// What the descriptor leads to.  @return 0 or -errno.
int file_info(int fd, FileInfo& info);

// What stands at the name, a symbolic link followed or not.  A name that
// leads nowhere is not an error: 0 with kind kMissing (a dangling link
// followed too).  @return 0, or -errno (no permission to look, a loop...).
int file_info_at(int dir_fd, const char* path, bool follow, FileInfo& info);

// Opens an existing regular file for reading (kOpenRead) or for reading and
// writing (kOpenReadWrite).  The open never waits on a FIFO or a device: it
// is made non-blocking, which a regular file's reads and writes ignore, so
// the flag stays on the descriptor handed out.  `info`, when given,
// receives what the file is.
// @return a descriptor; -EISDIR; kErrNotRegular (nothing stays open); -errno.
int open_regular(int dir_fd, const char* path, int access, FileInfo* info = nullptr);

// Opens for writing the FIFO or device `decided` says stands at the name,
// never creating, emptying or (unless through_link) following a symbolic
// link, and checks that what it opened is that very file.  A FIFO with no
// reader is refused at once (-ENXIO), never waited for.
// @return a descriptor; kErrChanged (something else stands there now:
//         nothing was written); -errno.
int open_in_place(int dir_fd, const char* path, const FileInfo& decided, bool through_link);

// Creates a new regular file for reading and writing, failing when anything
// has the name (a dangling link too).  @return a descriptor, or -errno
// (-EEXIST).
int create_exclusive(int dir_fd, const char* path, FileMode mode);

// Opens the file functions' output: created (0666 less the umask) when
// missing, else opened as it stands, not emptied yet (see empty_regular).
// Never waits on a FIFO.  @return a descriptor, or -errno.
int open_output(const char* path);

// Cuts the file open as fd to `length` bytes.  @return 0 or -errno.
int set_length(int fd, int64_t length);

// Cuts a regular file to length 0; other files are left alone.  @return 0 or -errno.
int empty_regular(int fd);

int open_directory(int dir_fd, const char* path);     // @return a descriptor, or -errno
// Opens whatever the name leads to for reading from its start, a pipe or a
// device too (a FIFO waits for a writer, as any reader of one does).
// @return a descriptor, or -errno.
int open_stream(const char* path);
int open_null_sink();                                 // the null device for writing
// An anonymous regular file in memory.  @return a descriptor, or -errno.
int memory_file();
// A pipe (close-on-exec) for a run on one thread that feeds a reader on
// another, asked for a capacity of `capacity` bytes (what the system grants
// short of it is no error).  @return 0 or -errno.
int open_pipe(Fd& read_end, Fd& write_end, int capacity);
// How many descriptors work done ahead may hold open at once, a file each:
// a quarter of what the process may have open (the rest is its host's, and
// the walk's), and no more than 256.
std::size_t descriptors_ahead();
// A second descriptor of the file open as fd, for reading, with a position
// of its own.  @return a descriptor, or -errno.
int reopen_read(int fd);
// The name under which this process reaches the file open as fd.
std::string fd_path(int fd);

// Reads until n bytes came or the file ended.  A reader of a regular file
// that knows where it ends (its length when opened, from here on) passes
// that as `known_end`: a read of a regular file that comes back short has
// met the file's end, so once that many bytes came, a short read ends the
// reading without the one more read that would find nothing (a file that
// grew meanwhile gave its new bytes to that short read already).  Not for
// files that report a length of 0 (those of /proc), nor for pipes or
// terminals, whose reads come back short anywhere.
// @return the bytes read (fewer than n only at the end), or -errno.
int64_t read_full(int fd, void* buf, std::size_t n, std::size_t known_end = SIZE_MAX);
// Writes all n bytes.  @return 0, or -errno (some bytes may have gone out).
int write_all(int fd, const void* buf, std::size_t n);
// whence: SEEK_SET, SEEK_CUR or SEEK_END.  @return the new position or -errno.
int64_t seek(int fd, int64_t offset, int whence);

// Reads the descriptor to its end into a new memory file, at most `limit`
// bytes.  @return the memory file's descriptor, positioned at its start;
// -EFBIG past the limit; -errno.
int copy_to_memory_file(int fd, int64_t limit);

int sync_file(int fd);                  // @return 0 or -errno
// Syncs a directory after a name in it changed.  A file system that cannot
// sync a directory (EINVAL) counts as done: there is nothing more to ask of it.
int sync_directory(int dir_fd);
int lock_exclusive(int fd);             // flock, waiting for it.  @return 0 or -errno
int remove_at(int dir_fd, const char* path);     // never a directory
int make_directory(int dir_fd, const char* path, FileMode mode);
// Makes the directory `path` and those above it that are missing (mode
// less the umask), as mkdir -p.  @return 0 (also when it exists), or -errno.
int make_directories(const char* path, FileMode mode);
int set_mode(int fd, uint32_t mode);
int set_owner(int fd, uint32_t uid, uint32_t gid);

// The DOS words of the file's modification time in local time.
DosStamp dos_stamp_of(const FileInfo& info);
// Sets the modification time to the moment the DOS words name; the access
// time is left as it is.  @return 0 or -errno (-EINVAL: no such moment).
int set_dos_time(int fd, DosStamp stamp);
// Sets the modification time exactly.  @return 0 or -errno.
int set_mtime(int fd, const FileTime& mtime);

// The mode a new file gets: 0666 less the process's umask.
uint32_t new_file_mode();

}  // namespace vond::platform
