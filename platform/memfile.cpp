// Memory files over memfd_create.
#include "platform/memfile.h"

#include <sys/mman.h>
#include <unistd.h>

#include "platform/file.h"

namespace vond::platform {

int memory_file_from(int fd, long long limit) {
    const int mem = memfd_create("vond.stdin", MFD_CLOEXEC);
    if (mem < 0) return -1;
    char buf[65536];
    long long total = 0;
    for (;;) {
        const int64_t got = file_read(fd, buf, sizeof buf);
        // A failed read stops here before it can lower total, and the limit is tested before the
        // write: with a limit of 10, an 11-byte read writes nothing.
        if (got < 0 || (total += got) > limit ||
            !file_write(mem, buf, static_cast<std::size_t>(got))) {
            close(mem);
            return -1;
        }
        // Needs file_read to fill buf unless the stream has ended; exactly 65536 bytes take a
        // second pass that gets 0.
        if (got < static_cast<int64_t>(sizeof buf)) break;
    }
    if (lseek(mem, 0, SEEK_SET) != 0) {
        close(mem);
        return -1;
    }
    return mem;
}

// The name works only while fd stays open.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace vond::platform
