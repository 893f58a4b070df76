// The library manager's core: libraries of member files, their records, and
// the operations on them (update, extract, test, table of contents).  Serves
// the dispatcher in api/ and the command-line tool alike; neither has a walk
// or a format of its own.
//
// Every operation is one self-contained call: its file list, records, name
// buffers and temporary files belong to the call, so calls on different
// libraries from different threads do not meet, and two updates of one
// library (threads or processes) take turns on an exclusive lock.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"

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

// --------------------------------------------------------------- verdicts --

// What the member walk finds in a member, or in the library after its last
// member.  The walk reports every one of them; whether one fails an
// operation is the operation's to say (see each below).
enum class Verdict : uint8_t {
    kGood = 0,
    // Damage that ends the walk: no later header can be found.
    kNegativePacked,    // dwPackedSize is negative
    kPastEnd,           // the data runs past the end of the file (a library cut short)
    // Damage of the member alone: the walk goes on behind it.
    kZeroRun,           // a run of all-zero headers, reported once for the whole run
    kNoZero,            // the name has no zero within its 13 bytes
    kUnsafeName,        // a name that extraction would refuse ("..", "/", a control character...)
    kDuplicate,         // an earlier member has the same name
    kNegativeSize,      // dwSize is negative
    kStoredSizes,       // a stored member whose packed size differs from its size
    kBadSignature,      // a compressed member whose data does not begin with VOND_SIG
    // Found only by reading the data.
    kBadData,           // the data does not read or expand to exactly dwSize bytes
    kTrailingData,      // bytes after the end of a compressed member's stream
    // Of the library as a whole.
    kCutHeader,         // 1 to 25 bytes after the last member: a header cut short
};

// A short text for people: "name has no terminating zero".
const char* verdict_text(Verdict v);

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
    // Beyond Vond's table, for the hook alone: a warning beside a result
    // that stands.
    kWarnChanged = 11,      // "File changed while it was read": added as it was read
};

// @return the message of error `n` (0..10) or of the warning kWarnChanged,
//         or "" for any other number.
const char* lib_error_message(int n);

// What an error concerns.
enum class Subject : uint8_t {
    kNone,
    kLibrary,       // the library the call names (also the new library an update writes)
    kFile,          // a file to add
    kListFile,      // a response file (@file)
    kName,          // a name or pattern the call was given
    kMember,        // a member of the library
    kOutput,        // where extracted bytes go: the target directory, or the descriptor
};

// One error as the hook receives it.  The strings live for the call only.
struct LibErrorInfo {
    int number;             // LibErrNum: what Vond's table calls it
    const char* message;    // lib_error_message(number)
    const char* name;       // the file, member or name it concerns; null for none
    Subject subject;
    int error;              // the cause when the system gave one: a negative code of
                            // platform/file.h (-errno); else 0
    Verdict verdict;        // the cause when the library's bytes gave one; else kGood
    const char* origin;     // where a name given came from: "LIST:LINE" for a line of a
                            // response file; else null
    const char* first;      // kErrDuplicate: the file (or name) that took the member name
                            // first, and the one that named it again; else null
    const char* again;
    bool member_named;      // `name` is a member's name (code page 437) whatever the
                            // subject: a member that could not be written, say
};

// Called for every error an operation raises, on the calling thread, in
// the order the errors arise.
using LibErrorHook = std::function<void(const LibErrorInfo&)>;

// ---------------------------------------------------------------- options --

enum class Overwrite {
    kReplace,   // an existing file at a member's name is replaced (Vond)
    kSkip,      // whatever stands at a member's name is left alone and reported as kExists
};

// Which members an extraction, a deletion, a test or a listing acts on.
enum class Match {
    kExact,     // names taken whole, lower-cased, compared byte for byte (Vond):
                // a member stored with capitals matches no name
    kDos,       // names or DOS wildcards ('*', '?'), case-insensitive; "*" selects
                // every member, damaged ones too
};

enum class Outcome {
    kAdded,         // update: a new member
    kReplaced,      // update: a member replaced in place
    kDeleted,       // update: a member left out
    kExtracted,     // extraction: the file was written (or to the descriptor)
    kExists,        // extraction with Overwrite::kSkip: something stood there, left alone
    kTested,        // test: the member reads or expands to exactly its size
    kListed,        // listing: the member as its header says (verdict: what the walk saw)
    kFailed,        // could not be added, extracted or tested (verdict or error says why)
};

// One member's report.  The strings live for the callback's duration only.
struct MemberReport {
    const char* name;       // the member's name up to its zero (at most 13 bytes; a
                            // hostile library may put any byte in it)
    const char* path;       // update: the file on disk ("dir/name"); else null
    int32_t size;           // dwSize
    int32_t packed_size;    // dwPackedSize (update: as written, or would be)
    char method;            // 'S' or 'L' (as stored; update: as chosen)
    uint16_t date, time;    // the DOS words
    Outcome outcome;
    Verdict verdict;        // what the walk found (kGood for a sound member)
    int error;              // kFailed by the system: its negative code; else 0
    uint32_t count;         // headers the report stands for: 1, or a kZeroRun's length
    int64_t offset;         // the member header's offset in the library (update: -1)
};
using MemberReportFn = std::function<void(const MemberReport&)>;

// An outcome's name for reports: "added", "extracted", "tested", "failed"...
const char* outcome_name(Outcome o);

// What an operation has read of the bytes it works through, against their
// total, for a progress line drawn by another thread.
struct LibProgress {
    std::atomic<int64_t> done{0};
    std::atomic<int64_t> total{-1};     // -1 while unknown
};

struct LibOptions {
    // The directory that the files to add (patterns, response files) and the
    // extracted members are relative to.  The library's own name is a path
    // of its own, relative to the current directory unless absolute; the
    // update's temporary file is made beside the library.
    int dir_fd = platform::kCurrentDir;
    // Response files ("@file") named relative to the current directory
    // instead, as every other path of a command line (the tool, whose -d
    // DIR is where members go, not where its lists are).
    bool lists_from_cwd = false;
    Match match = Match::kExact;            // extraction, deletion, test, listing
    Overwrite overwrite = Overwrite::kReplace;
    bool dry_run = false;       // report what would happen; create, write, rename nothing
    // Extraction: every member synced to disk before it takes its name, and
    // the directory after, so that a member seen under its name survives a
    // crash of the system.  Off: a member is whole under its name whatever
    // ends the process, and as durable as the file system makes any file
    // just written.
    bool sync = false;
    // 1: all on the calling thread; results identical for any N.  A thread
    // or memory that can't be had means fewer, down to the calling thread.
    int workers = 1;
    // Members of this many packed bytes and more go to a worker each, with
    // workers.  Smaller ones extracted to files go to the workers in batches
    // of about this many bytes (a few dozen members at most); tested, or
    // written to a descriptor, they are done by the walk itself: handing
    // them over costs more than they do.  Files to add go to the workers
    // whatever their size: each takes the next file itself.
    int32_t worker_min_size = 64 << 10;
    // Names on disk and names given are UTF-8, member names code page 437,
    // one mapped to the other both ways (the tool); false: member names are
    // the bytes as they are, on disk too (Vond).  A name that code page 437
    // can't hold can be no member's.
    bool utf8_names = false;
    // Member names to extract, delete, test or list may also come from
    // "@file" lists, a name a line, as files to add do (the tool).  Vond
    // takes such names whole.
    bool name_lists = false;
    // Lines of response files may be quoted: a line that begins and ends with
    // '"' is the text between, '""' in it one '"', so that a name beginning
    // with ';' or '"' can be listed (the tool).  false: lines as they stand (Vond).
    bool quoted_lines = false;
    // Files to add named without wildcards: true, the file of exactly that
    // name or nothing (the tool); false, that file when it exists, else the
    // one that matches the name without regard to case, as DOS found it
    // (Vond).  Either way a name that exists is that file alone.
    bool literal_names = false;
    // Files to add whose names are no member names (too long, not 8.3,
    // characters code page 437 lacks) get a member name of their own, as
    // VFAT gives short names: the name's first characters, "~N" and its
    // extension ("quarte~1.txt"), N the first number that no other name of
    // the call has.  They are given after every other name is gathered, in
    // the order of gathering, so the same list gives the same names.
    // false: such files are skipped (error 10).
    bool short_names = false;
    // When not empty: the member name (UTF-8 as names given) of the one file
    // to add, named without wildcards, whatever its name on disk.
    std::string member_as;
    // The library already open (read-only) as this descriptor, for an
    // extraction, a test or a listing: the walk reads it through a
    // descriptor of its own on the same file, so that it sees the library as
    // it was opened, whatever an update has put at its name since (updates
    // replace libraries by rename).  The library's name then only names it
    // in errors.  -1: the library is opened by its name.
    int lib_fd = -1;
    // Set, a command is whole or nothing (the tool, the module): an update
    // fails, its library left byte for byte as it was, once an error this
    // says fails the command was raised in the call, the gathering of names
    // included (a file named that is not there, a name listed twice); a
    // library that does not exist is made only by the update's commit, and
    // a delete of one is error 4 (-ENOENT, the library).  Empty (Vond): only
    // the update's counted errors fail it, and a library that does not exist
    // is made first, so that a failed first update leaves the empty 64-byte
    // library.
    std::function<bool(const LibErrorInfo&)> fails_command;
    LibProgress* progress = nullptr;   // counted as the bytes are read; may be null
    MemberReportFn report;      // per member; may be empty
    LibErrorHook on_error;      // per error; may be empty (then errors are silent)
};

// ------------------------------------------------------------- operations --

// Results are the Vond results of include/vondapi.h, and one more that Vond
// never gives (it runs no update of an empty list):
inline constexpr int16_t kUpdateNoFiles = -3;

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
// gathered first.  The library is created when missing (a name that is a
// dangling symbolic link: at the link's target; with options.fails_command
// only by the update's commit).  An update through a
// symbolic link updates the file it leads to and keeps the link.
// result: 0; VOND_ERR_CANT_OPEN the library can be neither opened nor
// created (nothing touched); VOND_ERR_NOT_LIBRARY; VOND_ERR_FATAL an error
// was counted (a listed file can't be read, the old library is damaged, a
// write failed): the library is byte for byte as it was and no temporary
// file remains.
LibResult lib_add(const char* lib, const std::vector<std::string>& args, const LibOptions& options);

// The gathering of lib_add alone: the same names, the same errors through
// options.on_error, and nothing updated (the directories are searched and
// the response files read, nothing else is opened).
// @return the names gathered (above 0), or kGatherDuplicate (-1),
//         kGatherNothing (-3), kGatherNoMemory (-9) as LibResult::gathered.
int32_t lib_gather(const std::vector<std::string>& args, const LibOptions& options);

// Deletes the selected members (a missing library is created empty, as an
// update of it, unless options.fails_command is set: then it is error 4 and
// VOND_ERR_CANT_OPEN).  A name that selects no member is error 7, not
// counted.  result as lib_add.
LibResult lib_delete(const char* lib, const std::vector<std::string>& names,
                     const LibOptions& options);

// Writes the selected members into options.dir_fd under their names, with
// their DOS date and time.  Only plain member names are written; nothing is
// ever half-written under a name; a symbolic link at a member's name is
// replaced, never written through; a FIFO or a device there is written in
// place (undated), and one that can't take the bytes at once (a FIFO with no
// reader) fails the member.  Damage the walk finds in a selected member fails
// it; damage after the last member is reported and changes no result.
// result: 0; VOND_EXTRACT_CANT_OPEN; VOND_EXTRACT_NOT_LIBRARY;
// VOND_EXTRACT_FAILED a selected member failed (damaged, bad name, create or
// write failure, does not expand to exactly its size) or the library could
// not be read to its end: the others were still extracted.
LibResult lib_extract(const char* lib, const std::vector<std::string>& names,
                      const LibOptions& options);

// As lib_extract, but the members' bytes go to the open descriptor `out_fd`
// one after the other in library order (no name is refused: nothing is
// created).  A write failure ends the walk with VOND_EXTRACT_FAILED.
LibResult lib_extract_to(const char* lib, const std::vector<std::string>& names, int out_fd,
                         const LibOptions& options);

// As lib_extract_to, but into memory: the members' bytes go to [dst, dst +
// cap) one after the other, and `written` receives how many were placed.
// A member whose bytes would pass the end fails as bytes a descriptor
// refuses (error -EFBIG, Subject::kOutput) and ends the walk; no byte lands
// beyond the end.
LibResult lib_extract_to_memory(const char* lib, const std::vector<std::string>& names, uint8_t* dst,
                                std::size_t cap, std::size_t& written, const LibOptions& options);

// One member of a library held open as `lib_fd` (`length` bytes long, its
// header checked): the member whose header stands at `header_at`, as a
// listing walk reported it (MemberReport::offset), read without walking the
// members before it.  Its header is read and checked again as the walk
// checks it, and its data with the same limits as lib_extract_to: a
// damaged member fails (error 8 or 10, report kFailed with the verdict), a
// compressed one expands to exactly its size.  A name that stands twice
// can't be seen from one member: the listing tells it.  The bytes go to
// `out_fd`; the report (kExtracted) names the member found there.  The
// descriptor's position moves: one call at a time on a descriptor.
// `lib` names the library in errors.
// result: 0; VOND_EXTRACT_FAILED (no member header at `header_at`, a damaged
// member, a read or write failure).
LibResult lib_extract_at(const char* lib, int lib_fd, int64_t length, int64_t header_at, int out_fd,
                         const LibOptions& options);

// As lib_extract_at, into [dst, dst + cap) as lib_extract_to_memory.
LibResult lib_extract_at_to_memory(const char* lib, int lib_fd, int64_t length, int64_t header_at, uint8_t* dst,
                                   std::size_t cap, std::size_t& written, const LibOptions& options);

// The verdict on the selected members: every one read to its end, the
// compressed ones expanded to nowhere.  A member passes only when the walk
// found nothing (not even a duplicate name) and its data gives exactly its
// size with no byte left over; the library passes only when, in addition,
// nothing stands after its last member.
// result: 0, or as lib_extract.
LibResult lib_test(const char* lib, const std::vector<std::string>& names,
                   const LibOptions& options);

// Reports every selected member as the walk sees it (Outcome::kListed, with
// its verdict), reading headers only; damage after the last member goes to
// the error hook.  Memory stays the same whatever the library holds.
// result: 0, VOND_EXTRACT_CANT_OPEN or VOND_EXTRACT_NOT_LIBRARY.
LibResult lib_list(const char* lib, const std::vector<std::string>& names, const LibOptions& options);

// Every member header, in file order, as Vond's table of contents counts
// them: the walk ends at a header cut short or a negative packed size; a
// run of all-zero headers counts header by header.  Reading stops once more
// than `max_members` were seen.
// @return the member count; VOND_ERR_CANT_OPEN; VOND_ERR_NOT_LIBRARY;
//         VOND_ERR_NO_MEMORY for more than max_members, or no memory.
int32_t lib_table_of_contents(const char* lib, std::vector<tagModuleHeader>& headers,
                              int32_t max_members = INT32_MAX);

// --------------------------------------------------------------- recovery --

// What recovery made of one member it found.
enum class Recovery : uint8_t {
    kWhole,     // all of it: a stored member's bytes all there, a compressed one
                // expanding to exactly its size
    kPartial,   // its bytes up to where its data broke off or stopped expanding
    kFailed,    // found, but it could not be written (error says why)
};

// "whole", "partial" or "failed", for reports.
const char* recovery_name(Recovery s);

// One member as recovery found it.  The strings live for the callback only.
struct RecoveredMember {
    const char* name;           // as stored, up to its zero
    const char* written_as;     // the file (or the new library's member) it went to;
                                // null when nothing was written
    char method;                // 'S' or 'L'
    int32_t size;               // the bytes it should have (dwSize)
    int64_t had;                // the bytes recovered: size when whole
    uint16_t date, time;        // the DOS words, given to what was written
    int64_t offset;             // its header's offset in the file
    int64_t end;                // the end of the bytes that were its own
    bool found_by_scan;         // the chain of headers was broken before it
    Recovery state;
    int error;                  // kFailed: a negative code of platform/file.h
};

// [from, to): bytes of the file that held nothing recoverable.
struct LostRange {
    int64_t from, to;
};

struct RecoverOptions {
    // Members go as files into `directory` (made when missing; "" is dir_fd
    // itself), relative to dir_fd: each under its own name, or, where a file
    // already has that name (a second copy of a name), under a numbered one
    // ("readme~1.txt"); a member that did not come whole goes to
    // "NAME.partial".  Nothing is ever written over an existing file.
    int dir_fd = platform::kCurrentDir;
    std::string directory;
    // When not empty: a new library at this path (relative to the current
    // directory unless absolute, as a library's own name), holding the
    // members that came whole (a second copy of a name under a numbered
    // name), instead of files.  A file that has the name already is an
    // error: nothing is written over it.
    std::string library;
    // Workers that expand members of worker_min_size bytes and more ahead
    // (into files; a new library is written by the calling thread alone);
    // the results are the same for any number.
    int workers = 1;
    int32_t worker_min_size = 64 << 10;
    // Members' files named in UTF-8 from their code page 437 names, as
    // LibOptions::utf8_names (the tool); reports still name the members.
    bool utf8_names = false;
    std::function<void(const RecoveredMember&)> report;    // per member, in file order
    std::function<void(const LostRange&)> lost;            // in file order, among the members
    LibErrorHook on_error;      // cannot open or read the library; cannot write
};

struct RecoverResult {
    // 0; VOND_EXTRACT_CANT_OPEN: the library can't be opened, or the
    // directory or the new library can't be made (nothing was written);
    // VOND_EXTRACT_FAILED: a member or the new library could not be written,
    // or the library could not be read to its end.  Damage is no failure: it is
    // what the figures below tell.
    int16_t result = 0;
    bool library_header = false;    // the file began with the library signature
    int32_t whole = 0, partial = 0, failed = 0;
    int32_t lost_ranges = 0;
    int64_t lost_bytes = 0;
    int64_t bytes_read = 0;         // of the library, every pass counted: at most a
                                    // small multiple of its length
    bool checks_ran_out = false;    // so many false candidates that some compressed
                                    // ones were not checked, and so not taken
};

// Reads whatever the file at `lib` still holds of a library, damaged or not:
// the members along the chain of headers and, where the chain breaks (a
// header cut short, one that fails its checks, a packed size negative or past
// the end, bytes that are no header, the library header itself), the next
// member whose header is plausible and whose data checks out, found by
// scanning forward.  The library itself is only read.
RecoverResult lib_recover(const char* lib, const RecoverOptions& options);

}  // namespace vond
