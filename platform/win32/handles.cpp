// The descriptor table of the Win32 backend and its conversions.
#include "platform/win32/handles.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/file.h"

namespace vond::platform::win32 {

namespace {

constexpr int kFirst = 3;   // 0, 1 and 2 are the standard handles

// used, not h, tells whether a slot is taken. A directory never has a handle, and a locked file is
// without one while lock_file waits, after release_locked_handles, and when its name led nowhere
// at the reopening.
struct Entry {
    bool used = false;
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring path;
    bool directory = false;
    DWORD access = 0;           // what the handle was opened for, to open it again by its name
    HANDLE lock = nullptr;      // the update lock, while held
    std::wstring lock_key;      // the locked file's name, normalised
};

// Pointers from find are good only while the mutex is held: adopt may grow the vector and move the
// entries. What is needed longer is copied out first.
struct Table {
    std::mutex mutex;
    std::vector<Entry> entries;

    Entry* find(int fd) {
        const std::size_t at = static_cast<std::size_t>(fd - kFirst);
        return fd >= kFirst && at < entries.size() && entries[at].used ? &entries[at] : nullptr;
    }
};

Table& table() {
    static Table t;
    return t;
}

// The name the file open as h has, in one form for every way it was
// reached (letter case, short names, links in the path): the key of its lock.
// Where the system can't name the file by its handle (some network file
// systems), the full name it was opened by stands in.
std::wstring normalised_name(HANDLE h, const std::wstring& opened_as) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        // On success n is the length without the ending zero; when the buffer is too small it is
        // the size needed with it. A name of 300 units gives 301 at first, the buffer grows to
        // 302, and the next call returns 300. The loop allows for a name that changes in between.
        const DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
        if (n == 0) {
            name = opened_as;
            break;
        }
        if (n < name.size()) {
            name.resize(n);
            break;
        }
        name.resize(n + 1);
    }
    // Upper case, as the file system compares names.
    std::wstring upper(name.size(), L'\0');
    // This mapping works unit for unit, so any other count means that it failed, and the name is
    // then used as it is.
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), static_cast<int>(name.size()), upper.data(),
                      static_cast<int>(upper.size()), nullptr, nullptr, 0) != static_cast<int>(name.size()))
        return name;
    return upper;
}

// A mutex name may hold no backslash after its prefix and is limited in length, so the path goes
// in as a hash of 16 hex digits. Each process must derive the same name from the same file, or
// they would not exclude each other. The "Local\" prefix confines the lock to one login session.
std::wstring lock_name(const std::wstring& key) {
    uint64_t hash = 0xcbf29ce484222325u;     // FNV-1a over the UTF-16 units
    for (wchar_t c : key) hash = (hash ^ static_cast<uint16_t>(c)) * 0x100000001b3u;
    wchar_t hex[17];
    for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = L"0123456789abcdef"[hash & 15];
    hex[16] = 0;
    return std::wstring(L"Local\\vondapi.update.") + hex;
}

}  // namespace

// Takes over h in every case: if the table can't grow, h is closed here and the result is -ENOMEM,
// so callers never close it after the call. The lowest free slot is used, so the number of a
// closed descriptor is soon given out again; slot 0 is descriptor 3.
int adopt(HANDLE h, std::wstring path, bool directory, DWORD access) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    std::size_t at = 0;
    while (at < t.entries.size() && t.entries[at].used) ++at;
    try {
        if (at == t.entries.size()) t.entries.emplace_back();
        t.entries[at] = Entry{true, h, std::move(path), directory, access, nullptr, {}};
    } catch (...) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return -ENOMEM;
    }
    return static_cast<int>(at) + kFirst;
}

HANDLE handle_of(int fd) {
    if (fd == 0) return GetStdHandle(STD_INPUT_HANDLE);
    if (fd == 1) return GetStdHandle(STD_OUTPUT_HANDLE);
    if (fd == 2) return GetStdHandle(STD_ERROR_HANDLE);
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    const Entry* e = t.find(fd);
    // A directory's descriptor gives INVALID_HANDLE_VALUE just as an unknown number does; path_of
    // tells the two apart.
    return e && !e->directory ? e->h : INVALID_HANDLE_VALUE;
}

bool path_of(int fd, std::wstring& path) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    const Entry* e = t.find(fd);
    if (!e) return false;
    path = e->path;
    return true;
}

int close_fd(int fd) {
    Entry gone;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.mutex);
        Entry* e = t.find(fd);
        if (!e) return -EBADF;
        // The entry leaves the table under the mutex and its handles are closed after it, so no
        // thread can look up a handle already closed, and a slow close holds up nobody.
        gone = std::move(*e);
        *e = Entry{};
    }
    // The file goes before the lock: the next holder may replace the file at once, and a handle
    // still open here would be in its way.
    if (gone.h != INVALID_HANDLE_VALUE) CloseHandle(gone.h);
    if (gone.lock) {
        // A Win32 mutex belongs to the thread that waited for it, so a locked descriptor must be
        // closed on the thread that called lock_file.
        ReleaseMutex(gone.lock);
        CloseHandle(gone.lock);
    }
    return 0;
}

int lock_file(int fd) {
    HANDLE h;
    std::wstring path;
    DWORD access;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.mutex);
        Entry* e = t.find(fd);
        if (!e || e->directory || e->h == INVALID_HANDLE_VALUE) return -EBADF;
        // The same thread would be granted the mutex a second time and would then owe two
        // releases, while close_fd makes one.
        if (e->lock) return 0;
        h = e->h;
        path = e->path;
        access = e->access;
    }
    // Taken while h is still open, since the system is asked for the name through the handle.
    const std::wstring key = normalised_name(h, path);
    HANDLE lock = CreateMutexW(nullptr, FALSE, lock_name(key).c_str());
    if (!lock) return last_error();
    // Closed while we wait: an open handle would keep the holder from
    // replacing the file.
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.mutex);
        // Cleared in the table before the handle is closed, because the system may give the same
        // handle value to another file.
        if (Entry* e = t.find(fd)) e->h = INVALID_HANDLE_VALUE;
    }
    CloseHandle(h);
    // An abandoned lock is granted too: its holder ended before its rename,
    // so the file is as it was.
    const DWORD waited = WaitForSingleObject(lock, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        // The descriptor stays in the table without a handle; the caller still has to close it.
        const int err = last_error();
        CloseHandle(lock);
        return err;
    }
    // Whatever the name leads to now: the caller looks whether it is still
    // the file it opened.  A name that leads nowhere leaves no handle.
    HANDLE again = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    // Looked up afresh, as the table was unlocked during the wait: if fd has been closed
    // meanwhile, no entry is left to own the lock and the new handle, and both are given back
    // here.
    Entry* e = t.find(fd);
    if (!e) {
        ReleaseMutex(lock);
        CloseHandle(lock);
        if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
        return -EBADF;
    }
    // The new handle starts at position 0, wherever the old one stood. It may be invalid, and the
    // result is still 0 with the lock held.
    e->h = again;
    e->lock = lock;
    e->lock_key = key;
    return 0;
}

void release_locked_handles(const std::wstring& target) {
    HANDLE h = CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    // Normalised in the same way as lock_key, so the two compare equal whatever spelling each
    // caller used.
    const std::wstring key = normalised_name(h, target);
    // This handle would itself keep the target from being replaced.
    CloseHandle(h);
    std::vector<HANDLE> closing;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.mutex);
        for (Entry& e : t.entries) {
            // Only descriptors that hold the lock are touched. They stay in use and keep the lock,
            // so close_fd still releases it later.
            if (e.used && e.lock && e.lock_key == key && e.h != INVALID_HANDLE_VALUE) {
                closing.push_back(e.h);
                e.h = INVALID_HANDLE_VALUE;
            }
        }
    }
    for (HANDLE c : closing) CloseHandle(c);
}

std::wstring widen(const char* text) {
    if (!text || !*text) return {};
    // With length -1 the count includes the ending zero: "ab" gives 3, and the last resize brings
    // the string back to 2.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, w.data(), n);
    w.resize(static_cast<std::size_t>(n - 1));
    return w;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

int path_at(int dir_fd, const char* path, std::wstring& full) {
    std::wstring name = widen(path);
    for (wchar_t& c : name) if (c == L'/') c = L'\\';
    // A leading backslash covers "\x" and "\\server\share"; a colon in second place covers drives,
    // "C:x" included. For these dir_fd is not looked at, so even an invalid one does no harm.
    const bool absolute = (!name.empty() && name[0] == L'\\') || (name.size() >= 2 && name[1] == L':');
    if (absolute || dir_fd == kCurrentDir) {
        full = name;
        return 0;
    }
    std::wstring dir;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.mutex);
        const Entry* e = t.find(dir_fd);
        if (!e || !e->directory) return -EBADF;
        dir = e->path;
    }
    // A null path ends here as well, since widen makes it empty: the result is the directory
    // itself.
    if (name.empty() || name == L".") {
        full = dir;
        return 0;
    }
    // A root such as "C:\" already ends in a backslash and gets no second one; "C:\a" and "b" give
    // "C:\a\b".
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    full = dir + name;
    return 0;
}

// Several causes share one code, so a caller that must tell them apart tests the Win32 error
// first, as rename_in does with held_open. Unlisted errors become -EIO, so the result is negative
// even for error 0.
int from_error(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE: return -ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: return -EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return -EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return -ENOSPC;
        case ERROR_TOO_MANY_OPEN_FILES: return -EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return -ENOMEM;
        case ERROR_DIRECTORY: return -ENOTDIR;
        case ERROR_INVALID_HANDLE: return -EBADF;
        case ERROR_FILENAME_EXCED_RANGE: return -ENAMETOOLONG;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return -EPIPE;
        case ERROR_DIR_NOT_EMPTY: return -ENOTEMPTY;
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED: return -EOPNOTSUPP;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_INVALID_PARAMETER: return -EINVAL;
        default: return -EIO;
    }
}

namespace {
constexpr int64_t kEpochDifference = 116444736000000000;   // 1601 to 1970 in 100 ns
}

int64_t unix_seconds(const FILETIME& ft, long& nanoseconds) {
    const int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) - kEpochDifference;
    int64_t seconds = ticks / 10000000;
    int64_t rest = ticks % 10000000;
    // Division rounds toward zero, so times before 1970 need a correction: ticks of -1 give 0
    // seconds and a rest of -1, which become -1 second and 999999900 ns. The nanoseconds are thus
    // never negative.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    nanoseconds = static_cast<long>(rest * 100);
    return seconds;
}

FILETIME file_time(int64_t seconds, long nanoseconds) {
    // The inverse of unix_seconds: -1 second and 999999900 ns give -10000000 + 9999999 = -1 tick
    // before the epoch difference is added.
    const auto ticks = static_cast<uint64_t>(seconds * 10000000 + nanoseconds / 100 + kEpochDifference);
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace vond::platform::win32
