// Terminal queries over POSIX.
#include "platform/terminal.h"

#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vond::platform {

bool is_terminal(int fd) { return isatty(fd) == 1; }

int terminal_columns(int fd) {
    struct winsize ws {};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace vond::platform
