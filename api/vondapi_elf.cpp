// What libvondapi.so.1 alone exports: the upper-case names of the same
// functions, and the global-memory calls for the table of contents;
// and the module's start, when the shared object is loaded.
#include "include/vondapi.h"
#include "platform/globalmem.h"

namespace {

// Module start.  There is no data segment to unlock: it only reports a
// successful start.
int16_t LibMain(uint16_t /*hModule*/, uint16_t /*wDataSeg*/, uint16_t /*wHeapSize*/,
                const char* /*lpszCmdLine*/) {
    return 1;
}

__attribute__((constructor)) void vondapi_load() { LibMain(0, 0, 1024, ""); }

}  // namespace

extern "C" {

VONDAPI_EXPORT void* GlobalLock(VOND_HGLOBAL hMem) { return vond::platform::global_lock(hMem); }
VONDAPI_EXPORT int16_t GlobalUnlock(VOND_HGLOBAL hMem) { return vond::platform::global_unlock(hMem) ? 1 : 0; }
VONDAPI_EXPORT VOND_HGLOBAL GlobalFree(VOND_HGLOBAL hMem) { return vond::platform::global_free(hMem); }
VONDAPI_EXPORT uint32_t GlobalSize(VOND_HGLOBAL hMem) { return vond::platform::global_size(hMem); }

// The upper-case names call the functions themselves (an alias can name
// only a function of its own file).
VONDAPI_EXPORT int32_t COMPRESSDATA(INPUTPROC Get1, OUTPUTPROC Put1) { return CompressData(Get1, Put1); }
VONDAPI_EXPORT int32_t EXPANDDATA(INPUTPROC Get1, OUTPUTPROC Put1) { return ExpandData(Get1, Put1); }
VONDAPI_EXPORT int32_t COMPRESSFILE(const char* in, const char* out) { return CompressFile(in, out); }
VONDAPI_EXPORT int32_t EXPANDFILE(const char* in, const char* out) { return ExpandFile(in, out); }
VONDAPI_EXPORT int16_t VOND(uint16_t wFunction, const char* szLibName, intptr_t lParam) {
    return Vond(wFunction, szLibName, lParam);
}

}  // extern "C"
