// The module's exported C functions, the same on ELF and Windows: each
// catches every exception, so none crosses into the host.  What only one
// of them exports, and the module's start, are in vondapi_elf.cpp and
// vondapi_win32.cpp.
#include "api/vondapi_data.h"
#include "api/vondapi_dispatch.h"
#include "io/file_run.h"
#include "include/vondapi.h"

extern "C" {

VONDAPI_EXPORT VOND_INT VONDAPI_CALL WEP(VOND_INT /*nSystemExit*/) { return 1; }

VONDAPI_EXPORT int32_t VONDAPI_CALL CompressData(INPUTPROC Get1, OUTPUTPROC Put1) {
    try { return vond::compress_data(Get1, Put1); } catch (...) { return VOND_FAILED; }
}

VONDAPI_EXPORT int32_t VONDAPI_CALL ExpandData(INPUTPROC Get1, OUTPUTPROC Put1) {
    try { return vond::expand_data(Get1, Put1); } catch (...) { return VOND_FAILED; }
}

VONDAPI_EXPORT int32_t VONDAPI_CALL CompressFile(const char* lpszInputFile, const char* lpszOutputFile) {
    try { return vond::compress_file(lpszInputFile, lpszOutputFile); } catch (...) { return VOND_FAILED; }
}

VONDAPI_EXPORT int32_t VONDAPI_CALL ExpandFile(const char* lpszInputFile, const char* lpszOutputFile) {
    try { return vond::expand_file(lpszInputFile, lpszOutputFile); } catch (...) { return VOND_FAILED; }
}

VONDAPI_EXPORT VOND_INT VONDAPI_CALL Vond(uint16_t wFunction, const char* szLibName, intptr_t lParam) {
    try {
        return vond::vond_dispatch(wFunction, szLibName, lParam);
    } catch (...) {
        // Out of memory: each operation's own failure; an update changed nothing.
        return wFunction == VOND_EXTRACT ? VOND_EXTRACT_FAILED
             : wFunction == VOND_TABLE_OF_CONTENTS ? VOND_ERR_NO_MEMORY : VOND_ERR_FATAL;
    }
}

VONDAPI_EXPORT int32_t VONDAPI_CALL VondVersion(void) { return VONDAPI_VERSION; }

}  // extern "C"
