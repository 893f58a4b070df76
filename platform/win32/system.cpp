// The processor count, terminals and memory advice on Windows.
#include <windows.h>

#include <cstdlib>

#include "platform/cores.h"
#include "platform/pages.h"
#include "platform/terminal.h"
#include "platform/win32/handles.h"

namespace vond::platform {

int usable_cores() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int n = 0;
        for (; process; process &= process - 1) ++n;
        return n;
    }
    return 1;
}

bool is_terminal(int fd) {
    DWORD mode;
    return GetConsoleMode(win32::handle_of(fd), &mode) != 0;
}

int terminal_columns(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(win32::handle_of(fd), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool same_terminal(int a, int b) { return is_terminal(a) && is_terminal(b); }

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Large pages need a privilege that programs rarely hold: no advice to give.
void prefer_huge_pages(void* /*p*/, std::size_t /*n*/) {}

}  // namespace vond::platform
