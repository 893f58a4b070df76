// File calls relative to a directory descriptor (nothing here changes the
// current directory), locks, syncs, and the temporary file that is written
// beside its target and renamed over it.  Every call retries on EINTR; no
// open waits on a FIFO or a device.  Included by library/ and tests.
#pragma once

#include <cstdint>
#include <string>

namespace vond::platform {

// Opens an existing regular file for reading, as file_open_read does.
// @return a descriptor; kOpenFailed; kOpenNotRegular (nothing stays open).
int open_read_at(int dir_fd, const char* path);

// Opens an existing regular file for reading and writing.  @return a
// descriptor, or -1 with errno set (ENOENT: there is no such file; EISDIR,
// ENXIO...: there is something else there).
int open_rw_at(int dir_fd, const char* path);

// Creates a new regular file, failing when the name exists (mode 0666 less
// the umask).  @return a descriptor, or -1 with errno set (EEXIST).
int create_excl_at(int dir_fd, const char* path);

// Removes the name (never a directory).  @return false when it could not.
bool remove_at(int dir_fd, const char* path);

// Opens what already stands at the name for writing, never creating it and
// never following a symbolic link; a FIFO with no reader is refused at once.
// @return a descriptor, or -1.
int open_existing_write_at(int dir_fd, const char* path);

// Opens a directory for use as a dir_fd.  @return a descriptor, or -1.
int open_dir_at(int dir_fd, const char* path);

// Takes an exclusive lock on the whole file (flock), waiting for it.
bool lock_exclusive(int fd);

// True when `path` (relative to dir_fd) leads to the file open as fd.
bool same_file_at(int fd, int dir_fd, const char* path);

// @return true when the file was synced to its device.
bool file_sync(int fd);

// Gives `to_fd` the permission bits of `from_fd`.  @return false on failure.
bool copy_mode(int from_fd, int to_fd);

// Opens the null device for writing: a sink that keeps nothing.  @return a
// descriptor, or -1.
int open_null_sink();

// `dir` and `name` joined with '/'.
std::string join_path(const std::string& dir, const std::string& name);

// An unnamed file in memory, for reading and writing.  @return a
// descriptor, or -1.
int memory_file();

// A second, independent descriptor (its own position) of the file open as
// fd, for reading.  @return a descriptor, or -1.
int reopen_read(int fd);

// The size of what the name leads to (a symbolic link followed).  @return
// the size, or -1.
int64_t size_at(int dir_fd, const char* path);

enum class EntryKind { kMissing, kRegular, kSymlink, kDirectory, kOther };

// What stands at the name, the name itself not followed if a symbolic link.
EntryKind entry_kind_at(int dir_fd, const char* path);

// Splits a path at its last '/' or '\\': the directory ("." when there is
// no separator, "/" when the separator is the first character) and the rest.
void split_dir_base(const std::string& path, std::string& dir, std::string& base);

// A file under construction in a directory, unnamed (O_TMPFILE) where the
// file system allows, else under a unique "vond.*" name created exclusively.
// Unless committed, it leaves nothing behind: the destructor closes it and
// removes the name.
class TempFile {
public:
    // @return false when no temporary file could be created in dir_fd.
    bool create(int dir_fd);
    ~TempFile();

    int fd() const { return fd_; }

    // Gives the file a name when it has none and renames it over `target` in
    // the same directory: the target is replaced in one step, or (false)
    // left as it was.  Durable: the file is synced first and the directory
    // after, so the new content survives a crash of the system too.
    bool commit(const char* target, bool durable = true);

    // Syncs the file and links it under `target` only if no file has that
    // name yet (false with errno EEXIST otherwise).  Once linked, the file
    // is no longer temporary: release() hands its descriptor over.
    bool publish(const char* target);
    int release();

    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

private:
    bool give_name();

    int dir_fd_ = -1;
    int fd_ = -1;
    std::string name_;      // empty while the file is unnamed
};

}  // namespace vond::platform
