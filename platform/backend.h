// The few steps that the portable code of platform/ takes from the system
// it runs on: each is defined once per system, in backend_posix.cpp or in
// win32/ (but regular_only, which both backends share).  Every step that can fail gives 0 (or a count, a descriptor) on
// success and -errno otherwise, as platform/file.h does.  Private to
// platform/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/file.h"

namespace vond::platform::backend {

// Shared by the backends (file_common.cpp): the descriptor of a file just
// opened, when it is a regular file.  `info`, when given, receives what it
// is.  @return the descriptor; -EISDIR; kErrNotRegular (fd closed); -errno.
int regular_only(Fd fd, FileInfo* info);

// One read or write: a short count is the system's own.
int64_t read_some(int fd, void* buf, std::size_t n);
int64_t write_some(int fd, const void* buf, std::size_t n);

// The system's sentence for an errno value, or null.
const char* errno_text(int errnum);

// The local time of a moment.  @return false when the system can't break
// it down.
bool local_time(std::time_t t, std::tm& out);

// The text of the symbolic link at `path` (relative to dir_fd unless
// absolute).  @return 0, or -errno (-EINVAL: not a link).
int read_link(int dir_fd, const char* path, std::string& text);

// Calls `found` with the name of every regular file in the directory `dir`
// (relative to dir_fd unless absolute) that `wanted` accepts, a symbolic
// link counting as what it points to; `wanted` sees every name but "." and
// "..".  A directory that can't be read yields nothing.
// @return 0 (also when there is no such directory), or -errno when it is
//         there and could not be read (no permission, memory, descriptor).
int scan_directory(int dir_fd, const std::string& dir, const std::function<bool(const char*)>& wanted,
                    const std::function<void(const char*)>& found);

// 64 bits from the system's random source.  @return false when it failed.
bool random_bits(uint64_t& bits);

// An unnamed regular file in the directory, for reading and writing, with
// `mode` less the umask.  @return a descriptor, or -errno where the system
// or the file system has none (the caller then makes a named file).
int create_unnamed(int dir_fd, uint32_t mode);

// Gives the unnamed file open as fd the name `name` in dir_fd.
// @return 0, or -errno (-EEXIST when anything has the name).
int link_unnamed(int fd, int dir_fd, const char* name);

// Renames `from` to `to`, both in dir_fd, in one step.  replace: over
// whatever has the name `to`; otherwise only if nothing has it (-EEXIST).
// @return 0 or -errno.
int rename_in(int dir_fd, const char* from, const char* to, bool replace);

}  // namespace vond::platform::backend
