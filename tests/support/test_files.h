// Real files for the tests, the fuzzers and the benchmarks: a private scratch
// directory removed with everything in it, and small helpers to write, read,
// list, stat and date files.  No test framework here: a failure throws
// std::system_error naming the path (a test body that meets one fails with
// its message), or, where a caller wants to go on, comes back as a result.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vond::test {

using FileBytes = std::vector<uint8_t>;

[[noreturn]] inline void throw_errno(const char* what, const std::string& path, int err = errno) {
    throw std::system_error(err, std::generic_category(), std::string(what) + " " + path);
}

// A directory of its own under $TMPDIR (or /tmp), made by mkdtemp, so that
// parallel runs never share a name; the destructor removes it with
// everything in it.
class TempDir {
public:
    // `prefix` starts the directory's name, so a leftover tells who left it.
    explicit TempDir(std::string_view prefix = "vond.test") {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/";
        tmpl.append(prefix).append(".XXXXXX");
        if (!mkdtemp(tmpl.data())) throw_errno("mkdtemp", tmpl);
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Creates or empties the file and writes the bytes; false with errno set
// when any step fails (a short write is ENOSPC).
inline bool try_write_file(const std::string& path, const void* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t k = ::write(fd, p + done, size - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            const int err = k < 0 ? errno : ENOSPC;
            ::close(fd);
            errno = err;
            return false;
        }
        done += static_cast<std::size_t>(k);
    }
    return ::close(fd) == 0;
}

// The whole file into `out`; false with errno set when it can't be opened or read.
inline bool try_read_file(const std::string& path, FileBytes& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
    uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        if (k == 0) break;
        out.insert(out.end(), buf, buf + k);
    }
    ::close(fd);
    return true;
}

inline void write_file(const std::string& path, const void* data, std::size_t size) {
    if (!try_write_file(path, data, size)) throw_errno("can't write", path);
}
inline void write_file(const std::string& path, const FileBytes& data) {
    write_file(path, data.data(), data.size());
}
inline void write_text(const std::string& path, std::string_view text) {
    write_file(path, text.data(), text.size());
}

inline FileBytes read_file(const std::string& path) {
    FileBytes out;
    if (!try_read_file(path, out)) throw_errno("can't read", path);
    return out;
}
inline std::string read_text(const std::string& path) {
    const FileBytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// True when anything is at the name, a dangling symbolic link included.
inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// -1 when the file is missing.
inline int64_t file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

inline struct timespec mtime_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw_errno("can't stat", path);
    return st.st_mtim;
}

inline void set_mtime(const std::string& path, time_t seconds, long nanoseconds = 0) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw_errno("can't date", path);
}

// The names directly in a directory, sorted, "." and ".." left out.
inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vond::test
