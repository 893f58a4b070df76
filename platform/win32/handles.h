// The descriptors of the Win32 backend: small ints, as platform/file.h hands
// them out, each naming a system handle (a file, a pipe, a device) or a
// directory (its full path: Windows has no directory descriptors), and the
// conversions every call of the backend needs.  Private to platform/win32/.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace vond::platform::win32 {

// A new descriptor for `h` (files) or for the directory `path` (h
// INVALID_HANDLE_VALUE).  `path` is the full name the handle was opened by,
// `access` what it was opened for.  @return the descriptor, or -ENOMEM
// (the handle is closed).
int adopt(HANDLE h, std::wstring path, bool directory, DWORD access = 0);

// The system handle of a descriptor: 0, 1 and 2 are the standard handles.
// INVALID_HANDLE_VALUE for a descriptor that names no open file.
HANDLE handle_of(int fd);

// The full name a descriptor was opened by.  @return false for none.
bool path_of(int fd, std::wstring& path);

// Closes the descriptor (and releases the update lock it holds).
// @return 0, or -EBADF for no descriptor.
int close_fd(int fd);

// The update lock on the file open as fd: an exclusive lock that every
// process of the session sees, named by the file's full path, held until
// the descriptor closes.  The handle is closed while the lock is waited for
// and opened again by its name once granted, so that a waiting update
// never keeps the holder from putting the new library in place; the caller
// checks afterwards which file the name leads to.  @return 0 or -errno.
int lock_file(int fd);

// Before `target` (a full path) is replaced: the handles of this process
// that hold the update lock on it are closed (their descriptors stay, and
// the lock with them), since Windows replaces no file that is open.
void release_locked_handles(const std::wstring& target);

// Text of ours (the ANSI code page, as the system's own "A" calls take it)
// to and from the system's UTF-16.
std::wstring widen(const char* text);
std::string narrow(const std::wstring& text);

// The full path that `path` names relative to the directory dir_fd
// (kCurrentDir: the current directory); '/' becomes '\\'.
// @return 0, or -EBADF for a dir_fd that names no directory.
int path_at(int dir_fd, const char* path, std::wstring& full);

// A Win32 error as -errno.
int from_error(DWORD error);
inline int last_error() { return from_error(GetLastError()); }

// FILETIME (100 ns since 1601) to and from seconds and nanoseconds since 1970.
int64_t unix_seconds(const FILETIME& ft, long& nanoseconds);
FILETIME file_time(int64_t seconds, long nanoseconds);

}  // namespace vond::platform::win32
