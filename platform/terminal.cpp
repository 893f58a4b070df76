// Terminal queries over POSIX.
#include "platform/terminal.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vond::platform {

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool input_waiting(int fd, int wait_ms) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        // A failed lseek counts as position 0, and a position past the end leaves nothing to read.
        const off_t at = lseek(fd, 0, SEEK_CUR);
        return st.st_size > (at < 0 ? 0 : at);
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return false;
    pollfd p{fd, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, wait_ms);
    while (ready < 0 && errno == EINTR);
    int queued = 0;
    // poll also wakes on a hang-up, so the queued bytes are counted: a pipe closed while empty
    // gives ready 1 but queued 0, hence false.
    return ready > 0 && ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
}

int terminal_columns(int fd) {
    struct winsize ws {};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

bool same_terminal(int a, int b) {
    struct stat sa, sb;
    // st_rdev is the number of the device itself, so descriptors opened separately still match.
    return is_terminal(a) && is_terminal(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace vond::platform
