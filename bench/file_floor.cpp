// The floor of a tree's operations: the system calls that putting or taking
// a tree of files needs at the least, and nothing else, as a whole command
// for bench/cli_bench.sh to time beside the tool and its peers.
//
//   file_floor write LIST DIR [THREADS [WAY]]
//                               creates each listed file in DIR (which must
//                               exist) with as many bytes as listed, and
//                               gives it a modification time: create
//                               exclusively, one write, futimens, close; on
//                               THREADS threads (default 1), each taking the
//                               next file.  WAY "linked": made unnamed
//                               (O_TMPFILE) and linked under its name once
//                               written (from the descriptor, or through
//                               /proc where the kernel refuses that), as
//                               nothing is seen half-written;
//                               "synced": linked so, after an fsync, and the
//                               directory synced after each link
//   file_floor read LIST DIR    reads each listed file of DIR whole (open,
//                               one read, close), then writes all the bytes
//                               read as one file, DIR.floor, beside DIR
//
// LIST: one "SIZE NAME" a line (what `find DIR -type f -printf '%s %P\n'`
// prints), read in one piece.  The bytes written are zeros: the page cache
// takes them at the cost of any.  Exit status 1 on any failed call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Entry {
    std::string name;
    std::size_t size;
};

bool read_list(const char* path, std::vector<Entry>& list) {
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    char name[4096];
    std::size_t size = 0;
    while (std::fscanf(f, "%zu %4095[^\n]", &size, name) == 2) list.push_back({name, size});
    std::fclose(f);
    return !list.empty();
}

int fail(const std::string& what) {
    std::perror(what.c_str());
    return 1;
}

enum class Way { kCreate, kLinked, kSynced };

int write_tree(const std::vector<Entry>& list, const char* dir, int threads, Way way) {
    const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(dir);
    std::size_t most = 0;
    for (const Entry& e : list) most = std::max(most, e.size);
    const std::vector<char> zeros(most);
    std::atomic<std::size_t> next{0};
    std::atomic<int> status{0};
    auto worker = [&] {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {315532800, 0}};
        for (std::size_t i; (i = next++) < list.size();) {
            const Entry& e = list[i];
            const int fd = way == Way::kCreate
                               ? openat(dfd, e.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                               : openat(dfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
            bool ok = fd >= 0 && write(fd, zeros.data(), e.size) == static_cast<ssize_t>(e.size) && futimens(fd, times) == 0;
            if (ok && way == Way::kSynced) ok = fsync(fd) == 0;
            if (ok && way != Way::kCreate) {
                // From the descriptor where the kernel allows it, as the tool does.
                ok = linkat(fd, "", dfd, e.name.c_str(), AT_EMPTY_PATH) == 0;
                if (!ok && (errno == ENOENT || errno == EPERM)) {
                    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
                    ok = linkat(AT_FDCWD, proc.c_str(), dfd, e.name.c_str(), AT_SYMLINK_FOLLOW) == 0;
                }
            }
            if (ok && way == Way::kSynced) ok = fsync(dfd) == 0;
            if (fd >= 0 && close(fd) != 0) ok = false;
            if (!ok) status = fail(e.name);
        }
    };
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t) others.emplace_back(worker);
    worker();
    for (std::thread& t : others) t.join();
    close(dfd);
    return status;
}

int read_tree(const std::vector<Entry>& list, const char* dir) {
    const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(dir);
    std::size_t total = 0;
    for (const Entry& e : list) total += e.size;
    std::vector<char> all(total);
    std::size_t at = 0;
    for (const Entry& e : list) {
        const int fd = openat(dfd, e.name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(e.name);
        if (read(fd, all.data() + at, e.size) != static_cast<ssize_t>(e.size) || close(fd) != 0) return fail(e.name);
        at += e.size;
    }
    close(dfd);
    const std::string out = std::string(dir) + ".floor";
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, all.data(), total) != static_cast<ssize_t>(total) || close(fd) != 0) return fail(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Entry> list;
    const char* usage = "usage: file_floor write LIST DIR [THREADS [linked|synced]] | read LIST DIR\n";
    if (argc < 4 || argc > 6 || !read_list(argv[2], list)) {
        std::fputs(usage, stderr);
        return 1;
    }
    const std::string way = argc > 5 ? argv[5] : "";
    if (std::strcmp(argv[1], "write") == 0 && (way.empty() || way == "linked" || way == "synced"))
        return write_tree(list, argv[3], argc > 4 ? std::atoi(argv[4]) : 1,
                          way == "linked" ? Way::kLinked : way == "synced" ? Way::kSynced : Way::kCreate);
    if (std::strcmp(argv[1], "read") == 0 && argc == 4) return read_tree(list, argv[3]);
    std::fputs(usage, stderr);
    return 1;
}
