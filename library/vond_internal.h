// The library manager's routines behind library/vond.h: the per-call state,
// the file list, the file layer, the update and the extraction walk.  Only
// for library/, the dispatcher in api/ and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/bfile.h"
#include "library/vond.h"
#include "platform/dirsearch.h"

namespace vond {

// The file-list entry.  It comes from LibAlloc in one block with its two
// texts behind it, so a failed allocation lists nothing.
struct tagLibFile {
    uint8_t cStatus;                    // 0 gathered; 1 once a member matched it (update)
    char szFileName[kMemberNameSize];   // lower-cased member name (or DOS pattern), zero-ended
    const char* szPath;                 // the directory the file was found in: "." none given,
                                        // "" the root; "" for every name of modes 1 and 2
    const char* szDiskName;             // the name as found or given, by which the file is opened
    std::size_t nIndex;                 // position in gathering order, for a constant-time walk
};

// The file list of one call.  Entries are kept in gathering order; the
// list's order is the reverse (the last gathered first), as a list that puts
// each new entry in front.  An index by name makes lookups constant-time.
struct FileList {
    std::vector<tagLibFile*> gathered;
    std::unordered_map<std::string, tagLibFile*> by_name;
    std::vector<tagLibFile*> patterns;  // entries holding wildcards (Match::kDos only)
};

// Everything one operation owns: nothing of it outlives the call.
struct LibCall {
    explicit LibCall(const LibOptions& o) : options(o) {}
    ~LibCall();
    LibCall(const LibCall&) = delete;
    LibCall& operator=(const LibCall&) = delete;

    const LibOptions& options;
    FileList list;
    int nFileCount = 0;
    tagLibHeader lhTemp{};
    tagModuleHeader htHeader{};
    platform::DirSearch ffBufr;         // the current directory search
    std::size_t nFound = 0;             // next match of ffBufr to hand out
};

// ----------------------------------------------------------------- errors --

// Reports error `nErrnum` through the call's hook (nothing without a hook).
void LibError(const LibCall& call, int nErrnum, const char* pszName = nullptr);

// ------------------------------------------------------------ file layer --

void* LibAlloc(std::size_t size);           // zero-filled, or null
void LibFree(void* p);

// mode 0 reading and writing, mode 1 reading only; never creates, never
// waits.  Any other mode: -1 without a call.
// @return a descriptor, or -1 (also for a file that is not a regular file).
int LibOpen(const char* pszFileName, int mode);
void LibClose(int handle);
// @return bytes read (0 at the end; fewer than asked only there), or -1.
int LibRead(int handle, void* bufr, uint16_t usCount);
// @return the new position, or -1.  mode 0 start, 1 current, 2 end.
int64_t LibSeek(int handle, int64_t position, int mode);
void LibSkip(int handle, int32_t usBytes);

// Starts a search of the pattern's directory for the names its last
// component matches, relative to the call's directory.  @return 0 and the
// first name in pszReturn (13 bytes), or 1 and "" when nothing matched.
int LibFindFirst(LibCall& call, const char* pszPattern, char* pszReturn);
int LibFindNext(LibCall& call, char* pszReturn);

// ------------------------------------------------------------- file list --

void LibClearList(LibCall& call);
tagLibFile* LibFirstNode(const LibCall& call);
// @return the entry after pftFile, or null when it is the last or not listed.
tagLibFile* LibNextNode(const LibCall& call, const tagLibFile* pftFile);
// @return the entry whose name equals the key's byte for byte, or null.
tagLibFile* LibFindNode(const LibCall& call, const tagLibFile* pftFileToFind);
int LibInsertNode(LibCall& call, tagLibFile* pftFile);     // 1, or 0 when no memory was left
int LibQueryCount(const LibCall& call);

// Splits at the last '/' or '\\': szPath gets what stands before it ("" when
// it is the first character, "." when there is none), szFileName the rest.
void SplitPathAndFile(std::string& szPath, std::string& szFileName, const std::string& szPattern);

// @return 0 listed; -1 a name already listed (error 1); -9 no memory (error 9).
int SaveFileInfo(LibCall& call, const char* pszPath, const char* pszFileName);

// mode 0: files, patterns and @response files; other modes: member names
// (with Match::kDos also wildcard patterns).  A name that is not a valid
// member name is dropped with error 10.
// @return the entry count when above 0; -1 or -9 when a mode-0 gathering
//         stopped on that status; -3 when nothing was gathered.
int LibGetFiles(LibCall& call, const std::vector<std::string>& args, int mode);

// The entry that selects the member name (13 bytes, maybe without a zero:
// then nothing matches), or null.
tagLibFile* CmdLineFile(const LibCall& call, const char* pszFileName);

// -------------------------------------------------------- update, extract --

// @return 0; -3 empty list; -4 neither opened nor created; -6 not a library;
//         -10 an error was counted (the library left as it was).
int16_t LibUpdate(LibCall& call, const char* pszLibName, int mode);

// Copies up to dwSize bytes; fewer only when the input ends or fails.
// @return the bytes copied (a negative dwSize copies nothing).
int64_t LibCopy(BFILE* in, BFILE* out, int64_t dwSize);

// Reads up to n bytes.  @return the bytes read, fewer only at the end.
std::size_t bread_n(BFILE* in, uint8_t* dst, std::size_t n);

// Where an extraction walk puts the selected members.
enum class WalkTarget { kFiles, kDescriptor, kNowhere };

// @return 0; -1 the library can't be opened; -2 not a library; -3 a member failed.
int16_t LibExtract(LibCall& call, const char* pszLibName, WalkTarget target, int out_fd = -1);

// The count and headers of TableOfContents; no error is reported.
// @return the member count; -4 can't be opened; -6 not a library; -9 no memory.
int32_t LibReadHeaders(const char* pszLibName, std::vector<tagModuleHeader>& headers);

}  // namespace vond
