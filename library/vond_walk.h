// The one walk over a library's members, behind every reader: the table of
// contents, list, test, extract, update and delete.  It opens and
// recognises a library, and yields each member's header, the place of its
// data and the walk's verdict on it, with one stop rule.  Only for library/
// and tests.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "io/bfile.h"
#include "library/vond.h"
#include "platform/fd.h"
#include "platform/file.h"

namespace vond {

// A library opened for reading, its header checked.
struct LibraryFile {
    platform::Fd fd;
    platform::FileInfo info;
    uint8_t header[kLibHeaderSize];
};

// Returned by open_library for a file that opened but is no library.
inline constexpr int kNotALibrary = 1;

// Reads the 64-byte header of the file open as fd (from its current
// position) and checks its signature.  A file shorter than 64 bytes is no
// library.  @return 0, kNotALibrary, or a negative code of platform/file.h.
int read_library_header(int fd, uint8_t header[kLibHeaderSize]);

// Opens the library read-only.  @return 0, kNotALibrary, or a negative code
// of platform/file.h (it can't be opened).
int open_library(const char* path, LibraryFile& lib);

// A record that reads the members of a library whose header was just read
// from its descriptor (open_library, or read_library_header at its start):
// from the first member header to the length `size`.  Null: no memory.
BFILE* read_members(int fd, int64_t size);

struct WalkEntry {
    tagModuleHeader h;
    uint8_t raw[kModuleHeaderSize];     // the header as stored
    std::string name;                   // the name up to its zero (all 13 bytes without one)
    int64_t header_at = 0;              // the header's offset in the library
    int64_t data_at = 0;                // the data's offset (kZeroRun: where the run ends)
    uint32_t count = 1;                 // kZeroRun: the all-zero headers it stands for
    Verdict verdict = Verdict::kGood;

    // The walk ends behind this member: no later header can be found.
    bool ends_walk() const { return verdict == Verdict::kNegativePacked || verdict == Verdict::kPastEnd; }
    // Damage that extraction refuses (a duplicate is the Parts' own case:
    // extracted, the later member winning).
    bool damaged() const { return verdict != Verdict::kGood && verdict != Verdict::kDuplicate; }
};

class MemberWalk {
public:
    // `in` reads the library and stands at its first member header (offset
    // 64); `length` is the library's length.  A run of zero headers is
    // scanned at most `max_run` headers at a time (a longer run comes as
    // several entries), so a reader that counts headers can stop early.
    MemberWalk(BFILE* in, int64_t length, uint32_t max_run = UINT32_MAX);

    // The next member, or null when the walk is over.  After it, `in`
    // stands at the member's data (a kZeroRun: behind the run), ready to be
    // read; the next call moves on from wherever the caller left it.
    const WalkEntry* next();

    // Once next() gave null: the bytes of a header cut short after the last
    // member (0 when the library ends cleanly), and the code of a read that
    // failed (0 when none did).
    int64_t cut_header_bytes() const { return cut_; }
    int64_t cut_at() const { return next_at_; }
    int read_error() const { return read_error_; }

private:
    bool zero_run();
    Verdict check_member();

    BFILE* in_;
    int64_t length_;
    uint32_t max_run_;
    int64_t next_at_ = kLibHeaderSize;
    bool done_ = false;
    int64_t cut_ = 0;
    int read_error_ = 0;
    WalkEntry entry_;
    std::unordered_set<std::string> seen_;
};

}  // namespace vond
