// The library manager's file layer: handles over the platform's file calls,
// relative to the call's directory, and the directory search.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "library/vond_internal.h"
#include "platform/file.h"
#include "platform/fsat.h"

namespace vond {

void* LibAlloc(std::size_t size) { return std::calloc(1, size); }
void LibFree(void* p) { std::free(p); }

int LibOpen(const char* pszFileName, int mode) {
    if (!pszFileName) return -1;
    if (mode == 0) return platform::open_rw_at(AT_FDCWD, pszFileName);
    if (mode == 1) {
        const int fd = platform::open_read_at(AT_FDCWD, pszFileName);
        return fd >= 0 ? fd : -1;
    }
    return -1;
}

void LibClose(int handle) {
    if (handle >= 0) platform::file_close(handle);
}

int LibRead(int handle, void* bufr, uint16_t usCount) {
    return static_cast<int>(platform::file_read(handle, bufr, usCount));
}

int64_t LibSeek(int handle, int64_t position, int mode) {
    return platform::file_seek(handle, position, mode);
}

void LibSkip(int handle, int32_t usBytes) { platform::file_seek(handle, usBytes, 1); }

namespace {

int hand_out(LibCall& call, char* pszReturn) {
    if (call.nFound < call.ffBufr.names.size()) {
        // Every name found is a valid DOS name, so it fits the 13 bytes.
        std::strcpy(pszReturn, call.ffBufr.names[call.nFound++].c_str());
        return 0;
    }
    pszReturn[0] = '\0';
    return 1;
}

}  // namespace

int LibFindFirst(LibCall& call, const char* pszPattern, char* pszReturn) {
    std::string dir, name;
    SplitPathAndFile(dir, name, pszPattern);
    call.ffBufr = platform::dir_search(call.options.dir_fd, dir, name.c_str());
    call.nFound = 0;
    return hand_out(call, pszReturn);
}

int LibFindNext(LibCall& call, char* pszReturn) { return hand_out(call, pszReturn); }

}  // namespace vond
