// The processor count, terminals and memory advice on Windows.
#include <windows.h>

#include <cstdlib>

#include "platform/cores.h"
#include "platform/pages.h"
#include "platform/terminal.h"
#include "platform/win32/handles.h"

namespace vond::platform {

// Answers questions about processors, consoles and pending input by asking Windows on each call,
// with no state kept between calls. The functions that take a descriptor first turn it into a
// system handle through win32::handle_of. A query that fails becomes a plain answer, not an error:
// one core, no terminal, nothing waiting, zero columns.
int usable_cores() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int n = 0;
        // Each pass clears the lowest set bit, so a mask of 1011 goes to 1010, 1000 and 0, and
        // counts 3.
        for (; process; process &= process - 1) ++n;
        return n;
    }
    return 1;
}

bool is_terminal(int fd) {
    DWORD mode;
    return GetConsoleMode(win32::handle_of(fd), &mode) != 0;
}

bool input_waiting(int fd, int wait_ms) {
    HANDLE h = win32::handle_of(fd);
    switch (GetFileType(h)) {
        case FILE_TYPE_DISK: {
            LARGE_INTEGER size, at, none{};
            return GetFileSizeEx(h, &size) && SetFilePointerEx(h, none, &at, FILE_CURRENT) && size.QuadPart > at.QuadPart;
        }
        case FILE_TYPE_PIPE:
            // The pipe is looked at before any sleep: wait_ms 25 looks at 0, 10, 20 and 30 ms,
            // wait_ms 0 just once.
            for (int waited = 0;; waited += 10) {
                DWORD queued = 0;
                if (!PeekNamedPipe(h, nullptr, 0, nullptr, &queued, nullptr)) return false;
                if (queued > 0) return true;
                if (waited >= wait_ms) return false;
                Sleep(10);
            }
        default: return false;
    }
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
