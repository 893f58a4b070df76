// The readers of headers alone: the table of contents and the listing.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "library/vond_internal.h"
#include "library/vond_walk.h"

namespace vond {

// Gives the number of members, equal to headers.size(), or an error code. Each error return leaves
// headers empty, so a partial table is never handed out.
int32_t lib_table_of_contents(const char* lib, std::vector<tagModuleHeader>& headers, int32_t max_members) {
    headers.clear();
    LibraryFile file;
    const int opened = open_library(lib, file);
    if (opened < 0) return VOND_ERR_CANT_OPEN;
    if (opened == kNotALibrary) return VOND_ERR_NOT_LIBRARY;
    // Declared after `file`, so it is destroyed before the descriptor it reads from.
    OpenFile in(read_members(file.fd.get(), file.info.size));
    if (!in) return VOND_ERR_NO_MEMORY;
    // Asks for one member beyond the limit, 101 for a limit of 100, so that too many can be told
    // from just enough. The sum is made in 64 bits because INT32_MAX + 1 would overflow.
    MemberWalk walk(in.get(), file.info.size,
                    static_cast<uint32_t>(std::min<int64_t>(int64_t{max_members} + 1, UINT32_MAX)));
    int64_t count = 0;
    try {
        while (const WalkEntry* m = walk.next()) {
            if (m->verdict == Verdict::kNegativePacked) break;     // ends the walk uncounted
            // One entry can stand for several members with the same header. The limit is tested
            // before the insert: with 98 listed, a limit of 100 and an entry of 5, the count
            // becomes 103 and nothing is added.
            count += m->count;
            if (count > max_members) {
                headers.clear();
                return VOND_ERR_NO_MEMORY;
            }
            headers.insert(headers.end(), m->count, m->h);
        }
    } catch (const std::bad_alloc&) {
        headers.clear();
        return VOND_ERR_NO_MEMORY;
    }
    // A library that can't be read to its end has no table to give.
    if (walk.read_error()) {
        headers.clear();
        return VOND_ERR_CANT_OPEN;
    }
    // The count can't be cut by the cast, as it never passes max_members.
    return static_cast<int32_t>(count);
}

int report_opened(const LibCall& call, int opened) {
    if (opened < 0) LibError(call, kErrCantOpen, call.lib_name.c_str(), {Subject::kLibrary, opened});
    if (opened == kNotALibrary) LibError(call, kErrInvalidLib);
    return opened;
}

namespace {

// The library held open as fd, through a descriptor of the walk's own.
int reopen_library(int fd, LibraryFile& lib) {
    lib.fd = platform::Fd(platform::reopen_read(fd));
    if (!lib.fd) return lib.fd.release();
    if (const int rc = platform::file_info(lib.fd.get(), lib.info); rc < 0) return rc;
    return read_library_header(lib.fd.get(), lib.header);
}

}  // namespace

int16_t open_walked_library(LibCall& call, const char* pszLibName, LibraryFile& file) {
    call.lib_name = pszLibName ? pszLibName : "";
    const int held = call.options.lib_fd;
    const int opened = report_opened(call, held >= 0  ? reopen_library(held, file)
                                           : pszLibName ? open_library(pszLibName, file)
                                                        : -EFAULT);
    if (opened < 0) return VOND_EXTRACT_CANT_OPEN;
    return opened == kNotALibrary ? VOND_EXTRACT_NOT_LIBRARY : 0;
}

int16_t LibList(LibCall& call, const char* pszLibName) {
    LibraryFile file;
    if (const int16_t rc = open_walked_library(call, pszLibName, file); rc < 0) return rc;
    OpenFile in(read_members(file.fd.get(), file.info.size));
    if (!in) {
        LibError(call, kErrNoMemory);
        return VOND_EXTRACT_FAILED;
    }
    MemberWalk walk(in.get(), file.info.size);
    while (const WalkEntry* m = walk.next()) {
        // Marks the matching entry, which report_unmatched relies on after the walk. A selected
        // member is reported with its verdict even when it is damaged; the error below is only for
        // an unselected one that ends the walk.
        if (CmdLineFile(call, m->h.szFileName, true))
            report_member(call, m->h, Outcome::kListed, m->verdict, 0, nullptr, m->count, m->header_at);
        else if (m->ends_walk())
            LibError(call, kErrInvalidLib, m->name.c_str(), {Subject::kMember, 0, m->verdict});
    }
    // A header cut short is told through the hook but leaves the result 0; only a failed read
    // makes the listing fail.
    int16_t ret = 0;
    if (walk.read_error()) {
        LibError(call, kErrCantOpen, call.lib_name.c_str(), {Subject::kLibrary, walk.read_error()});
        ret = VOND_EXTRACT_FAILED;
    } else if (walk.cut_header_bytes() > 0) {
        LibError(call, kErrInvalidLib, call.lib_name.c_str(), {Subject::kLibrary, 0, Verdict::kCutHeader});
    }
    report_unmatched(call);
    return ret;
}

}  // namespace vond
