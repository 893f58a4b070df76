// The library manager's core: libraries of member files, their records, and
// the operations on them (update, extract, test, table of contents).  Serves
// the dispatcher in api/ and the command-line tool alike; neither has a walk
// or a format of its own.  Included by api/, cli/, benchmarks and tests.
//
// Every operation is one self-contained call: its file list, records, name
// buffers and temporary files belong to the call, so calls on different
// libraries from different threads do not meet, and two updates of one
// library (threads or processes) take turns on an exclusive lock.
#pragma once

#include <fcntl.h>   // AT_FDCWD

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vond {

// ---------------------------------------------------------------- records --

inline constexpr int kLibHeaderSize = 64;
inline constexpr int kModuleHeaderSize = 26;
inline constexpr int kMemberNameSize = 13;          // 12 characters and a zero

// The 64-byte library header, field by field (little-endian on disk).
struct tagLibHeader {
    char szSignature[18];   // "*  VOND File  *" and three zeros
    char szCopyright[40];   // CR, LF, 38 characters, no zero
    uint8_t cCtrlZ;         // 0x1A
    uint8_t cFiller;        // 0x01
    int16_t wMajor;         // 1
    int16_t wMinor;         // 1 for a library this module creates
};
using LIBHEADER = tagLibHeader;

// The 26-byte member header, field by field (little-endian on disk).  All 13
// name bytes are kept, also those after the zero, so a decoded header encodes
// back to the same 26 bytes.
struct tagModuleHeader {
    char cPackType;             // 'S' stored, 'L' compressed (any other: as 'L')
    int32_t dwPackedSize;       // data bytes after the header
    int32_t dwSize;             // the file's size before compression
    uint16_t usDate;            // DOS date of the file
    uint16_t usTime;            // DOS time of the file
    char szFileName[kMemberNameSize];   // lower-case 8.3 name; a hostile file may lack the zero
};

inline constexpr char kPackStored = 'S';
inline constexpr char kPackCompressed = 'L';

void encode_lib_header(const tagLibHeader& h, uint8_t out[kLibHeaderSize]);
tagLibHeader decode_lib_header(const uint8_t in[kLibHeaderSize]);
void encode_module_header(const tagModuleHeader& h, uint8_t out[kModuleHeaderSize]);
tagModuleHeader decode_module_header(const uint8_t in[kModuleHeaderSize]);

// The header of a new library: the template with version 1.1.
tagLibHeader new_lib_header();

// True when the header's signature text is the library signature ("*  VOND
// File  *" followed by a zero); nothing else of the header is looked at.
bool lib_signature_ok(const tagLibHeader& h);

// The member's name up to its zero, at most 13 bytes (a name without a zero
// gives all 13): safe to print or compare, whatever the library held.
std::string member_name(const tagModuleHeader& h);

// True for a plain 8.3 name of 1 to 12 characters: 1 to 8 characters,
// optionally a dot and 1 to 3 more; no '/', '\\', ':', control character,
// second dot or "..".  Letter case is not looked at.  The one test for every
// name that is gathered, found by a search or extracted.
bool is_member_name(const char* name);

// ---------------------------------------------------------------- errors --

// The library manager's error numbers; lib_error_message gives their texts.
enum LibErrNum : int {
    kErrNone = 0,
    kErrDuplicate = 1,      // "Duplicate file name specified"
    kErrTooMany = 2,        // "Too many files specified"
    kErrNoFiles = 3,        // "No files specified"
    kErrCantOpen = 4,       // "Can't open file"
    kErrFatal = 5,          // "Fatal errors occurred, library not altered"
    kErrInvalidLib = 6,     // "Invalid Orvel Library file"
    kErrNoMatch = 7,        // "No matching file(s) found"
    kErrDecompress = 8,     // "Decompression failed"
    kErrNoMemory = 9,       // "Memory allocation failed"
    kErrSkipped = 10,       // "One or more files may have been skipped"
};

// @return the message of error `n` (0..10), or "" for any other number.
const char* lib_error_message(int n);

// Called for every error an operation raises: the number, its message, and
// the file or member it concerns (null when none).  Runs on the calling
// thread, in the order the errors arise.
using LibErrorHook = std::function<void(int errnum, const char* message, const char* name)>;

// ---------------------------------------------------------------- options --

enum class Overwrite {
    kReplace,   // an existing file at a member's name is replaced (Vond)
    kSkip,      // an existing file is left alone and reported as kExists
};

// Which members an extraction, a deletion or a test acts on.
enum class Match {
    kExact,     // names taken whole, lower-cased, compared byte for byte (Vond):
                // a member stored with capitals matches no name
    kDos,       // names or DOS wildcards ('*', '?'), case-insensitive; "*" selects all
};

enum class Outcome {
    kAdded,         // update: a new member
    kReplaced,      // update: a member replaced in place
    kDeleted,       // update: a member left out
    kExtracted,     // extraction: the file was written (or to the descriptor)
    kExists,        // extraction with Overwrite::kSkip: a file stood there, left alone
    kTested,        // test: the member reads or expands to its size
    kFailed,        // could not be added, extracted or tested (an error says why)
};

// One member's report.  The strings live for the callback's duration only.
struct MemberReport {
    const char* name;       // the member's name up to its zero (at most 13 bytes; a
                            // hostile library may put any byte in it)
    const char* path;       // update: the file on disk ("dir/name"); else null
    int32_t size;           // dwSize
    int32_t packed_size;    // dwPackedSize (update: as written, or would be)
    char method;            // 'S' or 'L' (as stored; update: as chosen)
    Outcome outcome;
};
using MemberReportFn = std::function<void(const MemberReport&)>;

struct LibOptions {
    // The directory that the files to add (patterns, response files) and the
    // extracted members are relative to.  The library's own name is a path
    // of its own, relative to the current directory unless absolute; the
    // update's temporary file is made beside the library.
    int dir_fd = AT_FDCWD;
    Match match = Match::kExact;            // extraction, deletion, test
    Overwrite overwrite = Overwrite::kReplace;
    bool dry_run = false;       // report what would happen; create, write, rename nothing
    int workers = 1;            // 1: all on the calling thread; results identical for any N
    // Files to add and members to extract or test smaller than this are done
    // by the walk itself even with workers: handing them over (a thread, a
    // file in memory or beside the target) costs more than they do.
    int32_t worker_min_size = 64 << 10;
    MemberReportFn report;      // per member; may be empty
    LibErrorHook on_error;      // per error; may be empty (then errors are silent)
};

// ------------------------------------------------------------- operations --

// The result of an operation, as Vond gives it, and what the gathering of
// names gave before it (a count above 0, or -1 duplicate, -3 nothing, -9 no
// memory).  When the gathering gives 0 or less the operation does not run
// and `result` is 0.
struct LibResult {
    int16_t result = 0;
    int32_t gathered = 0;
};

// Adds and replaces: `args` are file names, DOS wildcard patterns and
// "@file" response files, relative to options.dir_fd.  Every listed file
// that names a member takes its place; the others are appended, the last
// gathered first.  The library is created when missing.
// result: 0; -4 the library can be neither opened nor created (nothing
// touched); -6 not a library; -10 an error was counted (a listed file can't
// be read, a member of the old library is cut short, a write failed): the
// library is byte for byte as it was and no temporary file remains.
LibResult lib_add(const char* lib, const std::vector<std::string>& args, const LibOptions& options);

// Deletes the selected members (a missing library is created empty, as an
// update of it).  A name that selects no member is error 7, not counted.
// result: 0, -4, -6 or -10 as lib_add.
LibResult lib_delete(const char* lib, const std::vector<std::string>& names,
                     const LibOptions& options);

// Writes the selected members into options.dir_fd under their names, with
// their DOS date and time.  Only plain member names are written; an existing
// file is replaced only once the new content is complete; a symbolic link at
// a member's name is replaced, never written through; a FIFO or a device
// there is written in place (undated), and one that can't take the bytes at
// once (a FIFO with no reader) fails the member.
// result: 0; -1 the library can't be opened; -2 not a library; -3 a selected
// member failed (bad name, create or write failure, cut short, does not
// expand to exactly its size): the others were still extracted.
LibResult lib_extract(const char* lib, const std::vector<std::string>& names,
                      const LibOptions& options);

// As lib_extract, but the members' bytes go to the open descriptor `out_fd`
// one after the other in library order (no name is refused: nothing is
// created).  A write failure ends the walk with -3.
LibResult lib_extract_to(const char* lib, const std::vector<std::string>& names, int out_fd,
                         const LibOptions& options);

// Reads every selected member to its end, expanding the compressed ones to
// nowhere, and checks that each gives exactly its size.
// result: 0, -1, -2 or -3 as lib_extract.
LibResult lib_test(const char* lib, const std::vector<std::string>& names,
                   const LibOptions& options);

// Every member header, in file order (the walk ends at a header cut short or
// a negative packed size).
// @return the member count; -4 the library can't be opened; -6 not a library;
//         -9 no memory for the list.
int32_t lib_table_of_contents(const char* lib, std::vector<tagModuleHeader>& headers);

}  // namespace vond
