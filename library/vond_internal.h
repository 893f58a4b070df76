// The library manager's routines behind library/vond.h: the per-call state,
// the file list, the error report, the update and the extraction.  Only for
// library/, the dispatcher in api/ and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/codestream.h"
#include "include/vondapi.h"
#include "io/bfile.h"
#include "library/vond.h"
#include "library/vond_walk.h"
#include "platform/dirsearch.h"
#include "platform/file.h"

namespace vond {

// The operations, numbered as Vond's codes.
enum class LibOp : uint16_t {
    kAdd = VOND_ADD,
    kExtract = VOND_EXTRACT,
    kDelete = VOND_DELETE,
    kTableOfContents = VOND_TABLE_OF_CONTENTS,
};

// The file-list entry.
struct tagLibFile {
    uint8_t cStatus = 0;                  // 0 gathered; 1 once a member matched it
    char szFileName[kMemberNameSize]{};   // lower-cased member name (or DOS pattern), zero-ended
    std::string dir;                      // the directory the file was found in ("." none
                                          // given); "" for every member name
    std::string disk_name;                // the name as found or given, by which the file is opened
    std::size_t nIndex = 0;               // position in gathering order, for a constant-time walk
    std::string origin;                   // "LIST:LINE" when a response file's line named it
};

// The file list of one call.  Entries are kept in gathering order; the
// list's order is the reverse (the last gathered first), as a list that puts
// each new entry in front.  An index by name makes lookups constant-time.
struct FileList {
    std::vector<std::unique_ptr<tagLibFile>> gathered;
    std::unordered_map<std::string, tagLibFile*> by_name;
    std::vector<tagLibFile*> patterns;  // entries holding wildcards (Match::kDos only)
};

// Everything one operation owns: nothing of it outlives the call.
struct LibCall {
    explicit LibCall(const LibOptions& o) : options(o) {}

    const LibOptions& options;
    std::string lib_name;               // the library the operation works on
    platform::FileInfo lib_info;        // the update: the library as it was locked
    FileList list;
    int nFileCount = 0;
    platform::DirSearch ffBufr;         // the current directory search
    std::size_t nFound = 0;             // next match of ffBufr to hand out
    // The block the walk's own expansions take in turn, on the walk's
    // thread only (workers have their own): scratch, not state.
    mutable RunSpace walk_space;
    // An error that options.fails_command says fails the command was raised
    // (set by LibError, on the calling thread).
    mutable bool command_failed = false;
};

// ----------------------------------------------------------------- errors --

// What one error says beyond its number.
struct Cause {
    Subject subject = Subject::kNone;
    int error = 0;                      // a negative code of platform/file.h, or 0
    Verdict verdict = Verdict::kGood;
    const char* origin = nullptr;       // "LIST:LINE" of a response file's line
    const char* first = nullptr;        // a duplicate: what took the name first, and what named it again
    const char* again = nullptr;
    bool member_named = false;          // the name is a member's, whatever the subject
};

// Reports error `nErrnum` through the call's hook (nothing without a hook).
void LibError(const LibCall& call, int nErrnum, const char* pszName = nullptr, Cause cause = {});

// The member's report through the call's report callback (if any).
void report_member(const LibCall& call, const tagModuleHeader& h, Outcome outcome, Verdict verdict = Verdict::kGood,
                   int error = 0, const char* path = nullptr, uint32_t count = 1, int64_t offset = -1);

// ------------------------------------------------------------- file list --

void LibClearList(LibCall& call);
tagLibFile* LibFirstNode(const LibCall& call);
// @return the entry after pftFile, or null when it is the last or not listed.
tagLibFile* LibNextNode(const LibCall& call, const tagLibFile* pftFile);
// @return the entry whose name equals the key's byte for byte, or null.
tagLibFile* LibFindNode(const LibCall& call, const tagLibFile* pftFileToFind);
int LibQueryCount(const LibCall& call);

// Starts a search of the pattern's directory for the names its last
// component matches, relative to the call's directory.  @return 0 and the
// first name in pszReturn (platform::kMaxFoundName bytes), or 1 and "" when
// nothing matched.
int LibFindFirst(LibCall& call, const char* pszPattern, char* pszReturn);
int LibFindNext(LibCall& call, char* pszReturn);

// What a gathering gives besides a count of names.
inline constexpr int kGatherDuplicate = -1;     // a name listed twice (error 1)
inline constexpr int kGatherNothing = -3;       // no name gathered
inline constexpr int kGatherNoMemory = -9;      // no memory for an entry (error 9)

// Lists a file (an add) or a member name: `pszFileName` as found or given,
// its member name lower-cased.  `literal`: wildcards in it are plain
// characters (a line of a response file).
// @return 0 listed; kGatherDuplicate; kGatherNoMemory.
// `member`, when not empty, is the member name (code page 437) to list it
// under instead of its own.
int SaveFileInfo(LibCall& call, const std::string& dir, const char* pszFileName, bool literal = false,
                 std::string origin = {}, std::string_view member = {});

// A name on disk or given as the member name it stands for (code page 437
// from UTF-8 when the call maps names).  @return false when it can be no
// member's name (a character the code page lacks).
bool member_form(const LibCall& call, std::string_view name, std::string& member);
// A member's name as the name of its file on disk.
std::string disk_form(const LibCall& call, const std::string& member);

// LibOp::kAdd: files, patterns and @response files; other operations:
// member names (with Match::kDos also wildcard patterns).  A name that is
// not a valid member name is dropped with error 10.
// @return the entry count when above 0; kGatherDuplicate or kGatherNoMemory
//         when an add's gathering stopped on that status; kGatherNothing.
int LibGetFiles(LibCall& call, const std::vector<std::string>& args, LibOp op);

// The entry that selects the member name (its 13 bytes as stored), or null.
// Exact matching takes names only up to their zero, so a name without one
// matches nothing; DOS matching tests patterns on all 13 bytes.  Marks the
// entry as having matched (cStatus 1) when `mark`.
tagLibFile* CmdLineFile(const LibCall& call, const char* pszFileName, bool mark = false);

// Reports error 7 for each entry that matched no member (cStatus 0).
void report_unmatched(const LibCall& call);

// -------------------------------------------------------- update, extract --

// @return 0; kUpdateNoFiles; VOND_ERR_CANT_OPEN; VOND_ERR_NOT_LIBRARY;
//         VOND_ERR_FATAL (the library left as it was).
int16_t LibUpdate(LibCall& call, const char* pszLibName, LibOp op);

// Where an extraction walk puts the selected members.
enum class WalkTarget { kFiles, kDescriptor, kNowhere };

// kDescriptor writes to out_fd, or to `out_record` when one is given (the
// caller's, flushed here, not closed).
// @return 0; VOND_EXTRACT_CANT_OPEN; VOND_EXTRACT_NOT_LIBRARY; VOND_EXTRACT_FAILED.
int16_t LibExtract(LibCall& call, const char* pszLibName, WalkTarget target, int out_fd = -1,
                   BFILE* out_record = nullptr);

// The one member whose header stands at `header_at` in the library open as
// lib_fd (`length` bytes, call.lib_name naming it), to out_fd or out_record
// as LibExtract's kDescriptor.
// @return 0; VOND_EXTRACT_FAILED.
int16_t LibExtractAt(LibCall& call, int lib_fd, int64_t length, int64_t header_at, int out_fd = -1,
                     BFILE* out_record = nullptr);

// Reports why call.lib_name could not be opened (error 4 with the cause) or
// is no library (error 6).  @return `opened` as open_library gave it.
int report_opened(const LibCall& call, int opened);

// Opens the library for a walk (call.lib_name set), reporting why it can't.
// @return 0; VOND_EXTRACT_CANT_OPEN; VOND_EXTRACT_NOT_LIBRARY.
int16_t open_walked_library(LibCall& call, const char* pszLibName, LibraryFile& file);

// The listing walk.  @return 0; VOND_EXTRACT_CANT_OPEN; VOND_EXTRACT_NOT_LIBRARY;
//         VOND_EXTRACT_FAILED (the library could not be read to its end).
int16_t LibList(LibCall& call, const char* pszLibName);

// Writes a member's header, encoded, at the output's position.
inline void put_header(BFILE* out, const tagModuleHeader& h) {
    uint8_t raw[kModuleHeaderSize];
    encode_module_header(h, raw);
    bwrite(out, raw, sizeof raw);
}

}  // namespace vond
