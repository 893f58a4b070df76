// The module's exported C functions: the only extern "C" definitions of the
// library.  Each catches every exception, so none crosses into the host.
#include "api/vondapi_data.h"
#include "api/vondapi_dispatch.h"
#include "io/file_run.h"
#include "include/vondapi.h"
#include "platform/globalmem.h"

namespace {

// Module start.  There is no data segment to unlock: it only reports a
// successful start.  Runs once when the shared object is loaded.
int16_t LibMain(uint16_t /*hModule*/, uint16_t /*wDataSeg*/, uint16_t /*wHeapSize*/,
                const char* /*lpszCmdLine*/) {
    return 1;
}

__attribute__((constructor)) void vondapi_load() { LibMain(0, 0, 1024, ""); }

}  // namespace

extern "C" {

VONDAPI_EXPORT int16_t WEP(int16_t /*nSystemExit*/) { return 1; }

VONDAPI_EXPORT int32_t CompressData(INPUTPROC Get1, OUTPUTPROC Put1) {
    try { return vond::compress_data(Get1, Put1); } catch (...) { return VOND_FAILED; }
}

VONDAPI_EXPORT int32_t ExpandData(INPUTPROC Get1, OUTPUTPROC Put1) {
    try { return vond::expand_data(Get1, Put1); } catch (...) { return VOND_FAILED; }
}

VONDAPI_EXPORT int32_t CompressFile(const char* lpszInputFile, const char* lpszOutputFile) {
    try { return vond::compress_file(lpszInputFile, lpszOutputFile); } catch (...) { return VOND_FAILED; }
}

VONDAPI_EXPORT int32_t ExpandFile(const char* lpszInputFile, const char* lpszOutputFile) {
    try { return vond::expand_file(lpszInputFile, lpszOutputFile); } catch (...) { return VOND_FAILED; }
}

VONDAPI_EXPORT int16_t Vond(uint16_t wFunction, const char* szLibName, intptr_t lParam) {
    try {
        return vond::vond_dispatch(wFunction, szLibName, lParam);
    } catch (...) {
        // Out of memory: each operation's own failure; an update changed nothing.
        return wFunction == VOND_EXTRACT ? VOND_EXTRACT_FAILED
             : wFunction == VOND_TABLE_OF_CONTENTS ? VOND_ERR_NO_MEMORY : VOND_ERR_FATAL;
    }
}

VONDAPI_EXPORT void* GlobalLock(VOND_HGLOBAL hMem) { return vond::platform::global_lock(hMem); }
VONDAPI_EXPORT int16_t GlobalUnlock(VOND_HGLOBAL hMem) { return vond::platform::global_unlock(hMem) ? 1 : 0; }
VONDAPI_EXPORT VOND_HGLOBAL GlobalFree(VOND_HGLOBAL hMem) { return vond::platform::global_free(hMem); }
VONDAPI_EXPORT uint32_t GlobalSize(VOND_HGLOBAL hMem) { return vond::platform::global_size(hMem); }

// The upper-case export names are aliases of the same functions.
VONDAPI_EXPORT int32_t COMPRESSDATA(INPUTPROC, OUTPUTPROC) __attribute__((alias("CompressData")));
VONDAPI_EXPORT int32_t EXPANDDATA(INPUTPROC, OUTPUTPROC) __attribute__((alias("ExpandData")));
VONDAPI_EXPORT int32_t COMPRESSFILE(const char*, const char*) __attribute__((alias("CompressFile")));
VONDAPI_EXPORT int32_t EXPANDFILE(const char*, const char*) __attribute__((alias("ExpandFile")));
VONDAPI_EXPORT int16_t VOND(uint16_t, const char*, intptr_t) __attribute__((alias("Vond")));

}  // extern "C"
