// Terminal queries over POSIX.
#include "platform/terminal.h"

#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vond::platform {

bool is_terminal(int fd) { return isatty(fd) == 1; }

int terminal_columns(int fd) {
    struct winsize ws {};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

// Two separate opens of one terminal node match, because st_rdev identifies the device that the
// node stands for. A descriptor that is no terminal, or an fstat that fails, gives false.
bool same_terminal(int a, int b) {
    struct stat sa, sb;
    return is_terminal(a) && is_terminal(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace vond::platform
