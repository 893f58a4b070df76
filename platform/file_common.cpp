// The calls of platform/file.h that need nothing of the system but the
// backend's steps and the other calls of file.h.
#include <cerrno>
#include <cstdio>

#include "platform/backend.h"
#include "platform/file.h"

namespace vond::platform {

namespace {

// Nanoseconds are compared too, so a change within the same second still counts.
bool same_time(const FileTime& a, const FileTime& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

// Takes over the descriptor: each early return lets `fd` close it, and only release() hands it to
// the caller. A failed open arrives here as a negative code inside `fd` and is passed on
// unchanged.
int backend::regular_only(Fd fd, FileInfo* info) {
    if (!fd) return fd.get();
    FileInfo own;
    // A caller's `info` is filled before the kind is judged, so it also describes a file that is
    // then refused.
    FileInfo& what = info ? *info : own;
    if (const int rc = file_info(fd.get(), what); rc < 0) return rc;
    if (what.kind == FileKind::kDirectory) return -EISDIR;
    if (what.kind != FileKind::kRegular) return kErrNotRegular;
    return fd.release();
}

const char* error_text(int err) {
    switch (err) {
        case kErrNotRegular: return "not a regular file";
        case kErrChanged: return "was replaced while it was being opened";
        case kErrChangedWhileRead: return "file changed as we read it";
        case kErrIsTheLibrary: return "is the library itself";
        case kErrNotDosName: return "not an 8.3 name, skipped";
        case kErrNotCodePage: return "has characters code page 437 cannot hold, skipped";
        default: break;
    }
    if (err >= 0) return "no error";
    const char* text = backend::errno_text(-err);
    return text ? text : "unknown error";
}

bool changed_while_read(const FileInfo& before, const FileInfo& after, int64_t bytes_read) {
    // ctime catches a change whose mtime was set back afterwards. The count matters only when both
    // numbers mean something: size 100 with 90 bytes read is a change, size 0 or a count of -1
    // proves nothing.
    return !same_time(before.mtime, after.mtime) || !same_time(before.ctime, after.ctime) ||
           (before.size != 0 && bytes_read >= 0 && bytes_read != before.size);
}

int64_t read_full(int fd, void* buf, std::size_t n, std::size_t known_end) {
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        const int64_t r = backend::read_some(fd, p + got, n - got);
        if (r < 0) return r;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
        // With n = 4096 and known_end = 100, a first read of 100 bytes ends here instead of asking
        // again for a 0.
        if (got >= known_end) break;    // short of n, at the known end: the end
    }
    return static_cast<int64_t>(got);
}

int write_all(int fd, const void* buf, std::size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const int64_t w = backend::write_some(fd, p, n);
        if (w < 0) return static_cast<int>(w);
        // Without this a write that takes nothing would repeat forever.
        if (w == 0) return -EIO;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

int copy_to_memory_file(int fd, int64_t limit) {
    Fd mem(memory_file());
    if (!mem) return mem.get();
    char buf[65536];
    int64_t total = 0;
    for (;;) {
        const int64_t got = read_full(fd, buf, sizeof buf);
        if (got < 0) return static_cast<int>(got);
        // Checked before the write, so the memory file never exceeds the limit; exactly `limit`
        // bytes still pass.
        if ((total += got) > limit) return -EFBIG;
        if (const int rc = write_all(mem.get(), buf, static_cast<std::size_t>(got)); rc < 0) return rc;
        // Only a short block shows the end: 131072 bytes take a third round that reads and writes
        // 0.
        if (got < static_cast<int64_t>(sizeof buf)) break;
    }
    // The writes left the position at the end.
    if (const int64_t at = seek(mem.get(), 0, SEEK_SET); at < 0) return static_cast<int>(at);
    return mem.release();
}

int make_directories(const char* path, FileMode mode) {
    const std::string whole(path);
    for (std::size_t at = whole.find_first_not_of("/\\"); at != std::string::npos;) {
        const std::size_t cut = whole.find_first_of("/\\", at);
        // Each prefix runs from the start of the path: "/a/b" makes "/a", then "/a/b".
        const std::string upto = whole.substr(0, cut);
        const int rc = make_directory(kCurrentDir, upto.c_str(), mode);
        if (rc < 0 && rc != -EEXIST) return rc;
        at = cut == std::string::npos ? cut : whole.find_first_not_of("/\\", cut);
    }
    FileInfo info;
    // -EEXIST above may have meant a plain file, so the final kind decides.
    if (const int rc = file_info_at(kCurrentDir, path, true, info); rc < 0) return rc;
    return info.kind == FileKind::kDirectory ? 0 : -ENOTDIR;
}

DosStamp dos_stamp_of(const FileInfo& info) { return dos_stamp_from_time(static_cast<std::time_t>(info.mtime.tv_sec)); }

int set_dos_time(int fd, DosStamp stamp) {
    const std::time_t t = time_from_dos_stamp(stamp);
    // DOS dates begin in 1980, so -1 cannot be a real stamp's time.
    if (t == static_cast<std::time_t>(-1)) return -EINVAL;
    return set_mtime(fd, {t, 0});
}

}  // namespace vond::platform
