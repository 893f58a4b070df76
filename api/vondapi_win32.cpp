// The module's start on Windows: the loader calls DllMain, which runs the
// old module's start once, when the DLL is loaded into a process.
#include <windows.h>

#include <cstdint>

namespace {

// There is no data segment to unlock: it only reports a successful start.
int16_t LibMain(uint16_t /*hModule*/, uint16_t /*wDataSeg*/, uint16_t /*wHeapSize*/,
                const char* /*lpszCmdLine*/) {
    return 1;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    return reason == DLL_PROCESS_ATTACH ? LibMain(0, 0, 1024, "") != 0 : TRUE;
}
