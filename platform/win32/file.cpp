// The calls of platform/file.h over Win32 handles: names in UTF-16, every
// file opened with all three kinds of sharing (so that a reader never keeps
// another from writing, removing or renaming), times as FILETIME.
#include "platform/file.h"

#include <cerrno>
#include <cstdio>

#include "platform/backend.h"
#include "platform/win32/handles.h"

namespace vond::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_handle(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

// Opens `path` (relative to dir_fd) and hands out a descriptor for it.
int open_at(int dir_fd, const char* path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    if (!path) return -EFAULT;
    std::wstring full;
    if (const int rc = win32::path_at(dir_fd, path, full); rc < 0) return rc;
    HANDLE h = open_handle(full, access, disposition, flags);
    if (h == INVALID_HANDLE_VALUE) return win32::last_error();
    // The descriptor takes over h and keeps the full name and the access rights with it, because
    // lock_file closes the handle while it waits and opens the file again from those two.
    return win32::adopt(h, std::move(full), false, access);
}

void fill(HANDLE h, FileInfo& info) {
    info = FileInfo{};
    const DWORD type = GetFileType(h);
    // Pipes and consoles have no size, times or file index to ask for, so they get a kind and the
    // defaults of FileInfo for the rest.
    if (type != FILE_TYPE_DISK) {
        info.kind = type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE ? FileKind::kSpecial : FileKind::kOther;
        return;
    }
    BY_HANDLE_FILE_INFORMATION bh{};
    if (!GetFileInformationByHandle(h, &bh)) {
        info.kind = FileKind::kOther;
        return;
    }
    info.kind = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory : FileKind::kRegular;
    info.dev = bh.dwVolumeSerialNumber;
    // Volume serial number and file index together identify a file whatever name it was opened by.
    // The index comes in halves: high 1 and low 2 make 0x100000002.
    info.ino = (uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow;
    info.size = static_cast<int64_t>((uint64_t{bh.nFileSizeHigh} << 32) | bh.nFileSizeLow);
    info.mode = (bh.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    info.links = bh.nNumberOfLinks;
    info.mtime.tv_sec = win32::unix_seconds(bh.ftLastWriteTime, info.mtime.tv_nsec);
    // The change time (contents or attributes) where the file system keeps one.
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart != 0) {
        const FILETIME ct{static_cast<DWORD>(basic.ChangeTime.QuadPart & 0xFFFFFFFF),
                          static_cast<DWORD>(static_cast<uint64_t>(basic.ChangeTime.QuadPart) >> 32)};
        info.ctime.tv_sec = win32::unix_seconds(ct, info.ctime.tv_nsec);
    } else {
        info.ctime = info.mtime;
    }
}

}  // namespace

int Fd::close() {
    if (fd_ < 0) return 0;
    // fd_ becomes -1 before the descriptor is closed, so a second call returns 0 and can't close a
    // number that adopt has given out again in the meantime.
    return win32::close_fd(std::exchange(fd_, -1));
}

int file_info(int fd, FileInfo& info) {
    HANDLE h = win32::handle_of(fd);
    // An entry can be in the table without a handle, as open_directory makes them; it is then
    // reported as a directory, with no size, times or identity. A number that has no entry either
    // gives -EBADF.
    if (h == INVALID_HANDLE_VALUE) {
        std::wstring dir;
        if (!win32::path_of(fd, dir)) return -EBADF;
        info = FileInfo{};
        info.kind = FileKind::kDirectory;
        return 0;
    }
    fill(h, info);
    return 0;
}

// Links are followed always: a reparse point counts as what it leads to.
int file_info_at(int dir_fd, const char* path, bool /*follow*/, FileInfo& info) {
    if (!path) return -EFAULT;
    std::wstring full;
    if (const int rc = win32::path_at(dir_fd, path, full); rc < 0) return rc;
    // Access 0 asks for the attributes alone, so a file that the user may not read can still be
    // described. CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE h = open_handle(full, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing name is an answer, not a failure: the result is 0 with info at its defaults.
        // from_error folds several causes into -ENOENT, so a missing parent directory or an
        // invalid drive ends here too.
        if (win32::from_error(error) == -ENOENT) {
            info = FileInfo{};
            return 0;
        }
        return win32::from_error(error);
    }
    fill(h, info);
    CloseHandle(h);
    return 0;
}

int open_regular(int dir_fd, const char* path, int access, FileInfo* info) {
    const DWORD rights = access == kOpenReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory would fail to open with "access denied" and
    // come back as -EACCES; with it, the directory can be opened and regular_only gets a
    // descriptor to look at.
    return backend::regular_only(Fd(open_at(dir_fd, path, rights, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)), info);
}

int open_in_place(int dir_fd, const char* path, const FileInfo& decided, bool /*through_link*/) {
    Fd fd(open_at(dir_fd, path, GENERIC_WRITE, OPEN_EXISTING));
    if (!fd) return fd.get();
    FileInfo now;
    if (const int rc = file_info(fd.get(), now); rc < 0) return rc;
    // The name may have come to lead elsewhere since the caller looked at it, so the test is made
    // on the open descriptor, the very one that will be written, and not on the name.
    if (now.kind != FileKind::kSpecial || !now.same_file(decided)) return kErrChanged;
    return fd.release();
}

int create_exclusive(int dir_fd, const char* path, FileMode mode) {
    // Only the write bits matter: 0644 & 0222 is not 0 and gives a normal file, 0444 & 0222 is 0
    // and gives a read-only one. The attribute binds later opens; the handle that creates the file
    // can still write to it.
    const DWORD attributes = (mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    return open_at(dir_fd, path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, attributes);
}

// OPEN_ALWAYS creates a missing file but keeps the bytes of an existing one; empty_regular is the
// call that drops them.
int open_output(const char* path) { return open_at(kCurrentDir, path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS); }

int set_length(int fd, int64_t length) {
    // The end is set by value, which leaves the file position where it was; SetEndOfFile would
    // need the position moved there first.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(win32::handle_of(fd), FileEndOfFileInfo, &end, sizeof end))
        return win32::last_error();
    return 0;
}

int empty_regular(int fd) {
    FileInfo info;
    if (const int rc = file_info(fd, info); rc < 0) return rc;
    // A device or a pipe has no length to set, so it succeeds untouched, as does a file that is
    // already empty.
    return info.kind == FileKind::kRegular && info.size != 0 ? set_length(fd, 0) : 0;
}

int open_directory(int dir_fd, const char* path) {
    if (!path) return -EFAULT;
    std::wstring named;
    if (const int rc = win32::path_at(dir_fd, path, named); rc < 0) return rc;
    if (named.empty()) named = L".";
    // Asked with no buffer, the call gives the size with the ending zero; with one, the length
    // without it. For "C:\a" n is 5 and got is 4, so got >= n means that the name grew between the
    // two calls.
    const DWORD n = GetFullPathNameW(named.c_str(), 0, nullptr, nullptr);
    if (n == 0) return win32::last_error();
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(named.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return win32::last_error();
    full.resize(got);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return win32::last_error();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return -ENOTDIR;
    // No handle is opened for a directory: the descriptor stands for its full path, which path_at
    // puts before relative names. Being full, the path still holds after the process changes its
    // current directory.
    return win32::adopt(INVALID_HANDLE_VALUE, std::move(full), true);
}

int open_stream(const char* path) { return open_at(kCurrentDir, path, GENERIC_READ, OPEN_EXISTING); }

int open_null_sink() { return open_at(kCurrentDir, "NUL", GENERIC_WRITE, OPEN_EXISTING); }

int memory_file() {
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameW picks a free name and creates an empty file to
    // reserve it. That is why the open below uses CREATE_ALWAYS and why a failed open has a file
    // to delete.
    if (!GetTempPathW(MAX_PATH + 1, dir) || !GetTempFileNameW(dir, L"vnd", 0, name)) return win32::last_error();
    // Gone with its last handle: nothing is left behind, whatever ends the process.
    HANDLE h = open_handle(name, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (h == INVALID_HANDLE_VALUE) {
        // Read before DeleteFileW, which could overwrite the last error.
        const int err = win32::last_error();
        DeleteFileW(name);
        return err;
    }
    return win32::adopt(h, name, false, GENERIC_READ | GENERIC_WRITE);
}

int open_pipe(Fd& read_end, Fd& write_end, int capacity) {
    HANDLE r, w;
    // A capacity of 0 or less asks for the system's default size; any other is a suggestion that
    // the system may round.
    if (!CreatePipe(&r, &w, nullptr, static_cast<DWORD>(capacity > 0 ? capacity : 0))) return win32::last_error();
    // Both handles are adopted before either result is tested, so that each has an owner when the
    // function returns early. adopt closes a handle that it can't enter in the table, and the
    // negative code it returns is then passed on.
    read_end = Fd(win32::adopt(r, L"", false, GENERIC_READ));
    write_end = Fd(win32::adopt(w, L"", false, GENERIC_WRITE));
    if (!read_end) return read_end.release();
    if (!write_end) return write_end.release();
    return 0;
}

// Windows sets no small limit on open handles.
std::size_t descriptors_ahead() { return 256; }

int reopen_read(int fd) {
    std::wstring path;
    HANDLE h = win32::handle_of(fd);
    // Standard descriptors have a handle but no entry in the table, so path_of fails for them and
    // they can't be reopened.
    if (h == INVALID_HANDLE_VALUE || !win32::path_of(fd, path)) return -EBADF;
    // ReOpenFile works from the open file, not from its name, and gives a handle with a position
    // of its own that starts at 0; a duplicated handle would share the position of fd.
    HANDLE again = ReOpenFile(h, GENERIC_READ, kShareAll, 0);
    if (again == INVALID_HANDLE_VALUE) return win32::last_error();
    return win32::adopt(again, std::move(path), false, GENERIC_READ);
}

std::string fd_path(int fd) {
    std::wstring path;
    // Empty for the standard descriptors, for pipe ends (adopted without a name) and for numbers
    // not in use.
    return win32::path_of(fd, path) ? win32::narrow(path) : std::string();
}

int64_t seek(int fd, int64_t offset, int whence) {
    // whence is handed to Win32 unchanged, which is right only while the two sets of constants
    // agree.
    static_assert(SEEK_SET == FILE_BEGIN && SEEK_CUR == FILE_CURRENT && SEEK_END == FILE_END);
    LARGE_INTEGER to, at;
    to.QuadPart = offset;
    if (!SetFilePointerEx(win32::handle_of(fd), to, &at, static_cast<DWORD>(whence))) return win32::last_error();
    return at.QuadPart;
}

// FlushFileBuffers needs a handle opened for writing; on a read-only descriptor it fails with
// -EACCES.
int sync_file(int fd) { return FlushFileBuffers(win32::handle_of(fd)) ? 0 : win32::last_error(); }

// A rename is in the directory once MoveFileEx returns (MOVEFILE_WRITE_THROUGH).
int sync_directory(int /*dir_fd*/) { return 0; }

int lock_exclusive(int fd) { return win32::lock_file(fd); }

int remove_at(int dir_fd, const char* path) {
    std::wstring full;
    if (const int rc = win32::path_at(dir_fd, path, full); rc < 0) return rc;
    // DeleteFileW refuses directories and read-only files; both come back as -EACCES.
    return DeleteFileW(full.c_str()) ? 0 : win32::last_error();
}

int make_directory(int dir_fd, const char* path, FileMode /*mode*/) {
    std::wstring full;
    if (const int rc = win32::path_at(dir_fd, path, full); rc < 0) return rc;
    return CreateDirectoryW(full.c_str(), nullptr) ? 0 : win32::last_error();
}

// Windows keeps one permission bit: read-only, when no write bit is set.
int set_mode(int fd, uint32_t mode) {
    FILE_BASIC_INFO basic{};
    HANDLE h = win32::handle_of(fd);
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return win32::last_error();
    const DWORD before = basic.FileAttributes;
    basic.FileAttributes = (mode & 0222) ? before & ~DWORD{FILE_ATTRIBUTE_READONLY} : before | FILE_ATTRIBUTE_READONLY;
    // In this structure 0 means "leave the attributes alone", so a file whose sole attribute was
    // read-only needs the explicit NORMAL: 0x1 with mode 0644 becomes 0, then 0x80.
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (basic.FileAttributes == before) return 0;
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = basic.LastWriteTime.QuadPart =
        basic.ChangeTime.QuadPart = 0;       // 0: left as they are
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ? 0 : win32::last_error();
}

// Owners are the system's access lists: left as the file was made.
int set_owner(int /*fd*/, uint32_t /*uid*/, uint32_t /*gid*/) { return 0; }

int set_mtime(int fd, const FileTime& mtime) {
    const FILETIME ft = win32::file_time(mtime.tv_sec, mtime.tv_nsec);
    // The two null arguments leave the creation and access times as they are. FILETIME counts in
    // 100 ns, so the last two digits of tv_nsec are lost.
    return SetFileTime(win32::handle_of(fd), nullptr, nullptr, &ft) ? 0 : win32::last_error();
}

uint32_t new_file_mode() { return 0666; }

}  // namespace vond::platform
