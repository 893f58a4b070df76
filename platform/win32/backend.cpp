// The backend's steps over Win32: no unnamed files (a new library is named
// from creation), a rename that replaces retried while another process has
// the file open for a moment.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform/backend.h"

#include <cerrno>
#include <cstring>

#include "platform/win32/handles.h"

namespace vond::platform::backend {

namespace {

// How long a replace waits out readers that hold the file open (Windows
// replaces no open file): a table of contents or an extraction in another
// process ends within that; a file held open longer fails the update.
constexpr DWORD kReplaceWaitMs = 10000;
constexpr DWORD kReplaceStepMs = 10;

bool held_open(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

int64_t read_some(int fd, void* buf, std::size_t n) {
    DWORD got = 0;
    const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    if (ReadFile(win32::handle_of(fd), buf, want, &got, nullptr)) return got;
    const DWORD error = GetLastError();
    // A pipe whose writer has gone ends like a file.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return win32::from_error(error);
}

int64_t write_some(int fd, const void* buf, std::size_t n) {
    DWORD put = 0;
    const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    if (WriteFile(win32::handle_of(fd), buf, want, &put, nullptr)) return put;
    return win32::last_error();
}

const char* errno_text(int errnum) { return std::strerror(errnum); }

bool local_time(std::time_t t, std::tm& out) { return localtime_s(&out, &t) == 0; }

int read_link(int /*dir_fd*/, const char* /*path*/, std::string& /*text*/) { return -EINVAL; }

// A directory that can't be searched yields nothing, with no cause told.
int scan_directory(int dir_fd, const std::string& dir, const std::function<bool(const char*)>& wanted,
                   const std::function<void(const char*)>& found) {
    std::wstring full;
    if (win32::path_at(dir_fd, dir.c_str(), full) < 0) return 0;
    if (!full.empty() && full.back() != L'\\') full += L'\\';
    full += L'*';
    WIN32_FIND_DATAW e;
    HANDLE h = FindFirstFileExW(full.c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do {
        const std::string name = win32::narrow(e.cFileName);
        if (name.empty() || name == "." || name == ".." || !wanted(name.c_str())) continue;
        // Hidden and system files are not found, as DOS's search of normal files.
        if (e.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_DEVICE))
            continue;
        found(name.c_str());
    } while (FindNextFileW(h, &e));
    FindClose(h);
    return 0;
}

bool random_bits(uint64_t& bits) {
    unsigned low = 0, high = 0;
    if (rand_s(&low) != 0 || rand_s(&high) != 0) return false;
    bits = (uint64_t{high} << 32) | low;
    return true;
}

int create_unnamed(int /*dir_fd*/, uint32_t /*mode*/) { return -EOPNOTSUPP; }

int link_unnamed(int /*fd*/, int /*dir_fd*/, const char* /*name*/) { return -EOPNOTSUPP; }

int rename_in(int dir_fd, const char* from, const char* to, bool replace) {
    std::wstring source, target;
    if (const int rc = win32::path_at(dir_fd, from, source); rc < 0) return rc;
    if (const int rc = win32::path_at(dir_fd, to, target); rc < 0) return rc;
    if (!replace) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
        return win32::last_error();
    }
    // The update's own handle of the library it replaces goes first; its
    // lock stays.
    win32::release_locked_handles(target);
    for (DWORD waited = 0;; waited += kReplaceStepMs) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        const DWORD error = GetLastError();
        if (!held_open(error) || waited >= kReplaceWaitMs) return win32::from_error(error);
        Sleep(kReplaceStepMs);
    }
}

}  // namespace vond::platform::backend
