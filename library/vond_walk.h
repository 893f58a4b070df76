// The one walk over a library's members, behind every reader: the table of
// contents, list, test, extract, update and delete, and in its recovery mode
// the recovery.  It opens and recognises a library, and yields each member's
// header, the place of its data and the walk's verdict on it, with one stop
// rule.  Only for library/ and tests.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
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

    // WalkMode::kRecover only.
    int64_t data_len = 0;               // the data bytes that are the member's: its packed size, or
                                        // fewer where the file ends or the next member found begins
    bool scanned = false;               // found by scanning forward from a break in the chain
    int64_t lost_from = 0, lost_to = 0; // the bytes before its header that held nothing recoverable

    // The walk ends behind this member: no later header can be found.
    bool ends_walk() const { return verdict == Verdict::kNegativePacked || verdict == Verdict::kPastEnd; }
    // Damage that extraction refuses (a duplicate is the Parts' own case:
    // extracted, the later member winning).
    bool damaged() const { return verdict != Verdict::kGood && verdict != Verdict::kDuplicate; }
};

// The checks of one member header on its own, every walk's one rule:
// `sig` holds the first VOND_SIG_LEN bytes of its data (null when the data
// is shorter or could not be read).  A pack type other than 'S' is a
// compressed member's, which the signature must confirm.  Where the header
// stands (its data past the end, a second copy of a name) is for the walk
// to judge.  @return kGood, or the first finding.
Verdict check_header(const tagModuleHeader& h, const uint8_t* sig);

// Where the recovery walk's checks of compressed candidates expand to: the
// null device, unless its reader, which writes every member it takes anyway,
// keeps the expansion of the one taken instead of expanding it again.
class CheckSink {
public:
    virtual ~CheckSink() = default;
    // An output for the expansion of the candidate at `at`, or null for the
    // null device.
    virtual BFILE* begin(const tagModuleHeader& h, int64_t at) = 0;
    // The candidate was taken (its expansion is whole) or not; begin()'s
    // output is done with either way.
    virtual void end(bool taken) = 0;
};

// How the walk meets a break in the chain of headers.
enum class WalkMode {
    kStrict,    // every reader but recovery: the stop rule above, each finding reported
    kRecover,   // where the chain breaks, scan forward for the next member that checks out
};

class MemberWalk {
public:
    // `in` reads the library and stands at its first member header (offset
    // 64); `length` is the library's length.  A run of zero headers is
    // scanned at most `max_run` headers at a time (a longer run comes as
    // several entries), so a reader that counts headers can stop early.
    MemberWalk(BFILE* in, int64_t length, uint32_t max_run = UINT32_MAX);

    // The recovery walk over the file `in` reads (from anywhere: it seeks
    // itself), whose library header may be gone.  Every entry it yields has
    // a header that passes check_header and comes with the bytes of
    // data that are its own (data_len) and the lost bytes before it.  Each
    // member's end is confirmed by the header behind it (or by the file's
    // end); where that fails, the walk scans from the member's data on for
    // the next plausible header (also: a packed size that fits the file, a
    // valid DOS date and time, a compressed member's data beginning with the
    // signature and a code size) whose member checks out: a stored member's
    // bytes are there, a compressed one expands to exactly its size.  The
    // member before it keeps its data up to there.  Every byte is scanned
    // once; the checks together read at most twice the file and 1 MiB, and
    // compressed candidates past that are not taken.
    MemberWalk(BFILE* in, int64_t length, WalkMode mode);

    // The walk goes on from the member header at `at` (a member a listing
    // found there): the members before it are not looked at.
    void start_at(int64_t at) { next_at_ = at; }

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

    // Recovery: whether the file began with the library signature; once
    // next() gave null, where the bytes that held nothing recoverable begin
    // (they run to the file's end); the bytes the walk itself read (headers,
    // scans, checks); and whether the checks' allowance ran out.
    bool library_header() const { return library_header_; }
    void set_check_sink(CheckSink* sink) { check_sink_ = sink; }
    int64_t lost_tail_from() const { return accounted_to_; }
    int64_t work() const { return work_; }
    bool checks_ran_out() const { return checks_ran_out_; }

private:
    // A header found for recovery, not yet yielded.
    struct Candidate {
        int64_t at = 0;
        uint8_t raw[kModuleHeaderSize];
        bool scanned = false;
    };

    bool zero_run();
    Verdict check_member();

    const WalkEntry* next_recovered();
    bool first_candidate(Candidate& c);
    const WalkEntry* take(const Candidate& c);
    const uint8_t* view(int64_t at, std::size_t want, std::size_t& got);
    bool chain_header_at(int64_t at, Candidate& c);
    bool scan(int64_t from, Candidate& found);
    bool expands_whole(const Candidate& c);

    BFILE* in_;
    int64_t length_;
    uint32_t max_run_;
    int64_t next_at_ = kLibHeaderSize;
    bool done_ = false;
    int64_t cut_ = 0;
    int read_error_ = 0;
    WalkEntry entry_;
    std::unordered_set<std::string> seen_;

    // Recovery.
    WalkMode mode_ = WalkMode::kStrict;
    bool started_ = false;
    bool library_header_ = false;
    std::optional<Candidate> pending_;  // the next member to yield
    int64_t accounted_to_ = 0;          // the bytes before it belong to a member yielded
    int64_t work_ = 0;
    int64_t checked_ = 0, check_allowance_ = 0;
    bool checks_ran_out_ = false;
    platform::Fd null_fd_;
    std::optional<OpenFile> null_;      // the checks' output: the null device
    CheckSink* check_sink_ = nullptr;
};

}  // namespace vond
