// The file list and the gathering of names: the caller's files, patterns,
// response files and member names become the entries of one call's list,
// and members are selected by them.
#include <cerrno>
#include <cstring>
#include <new>

#include "library/vond_internal.h"
#include "platform/path.h"
#include "platform/textfile.h"

namespace vond {

namespace {

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool listed(const FileList& list, const tagLibFile* e) {
    return e->nIndex < list.gathered.size() && list.gathered[e->nIndex].get() == e;
}

int hand_out(LibCall& call, char* pszReturn) {
    if (call.nFound < call.ffBufr.names.size()) {
        // Every name found is a valid DOS name, so it fits the 13 bytes.
        std::strcpy(pszReturn, call.ffBufr.names[call.nFound++].c_str());
        return 0;
    }
    pszReturn[0] = '\0';
    return 1;
}

// An add: the member name of a file named `disk` (its last component), as
// the call's mapping gives it.  @return false when it can have none.
bool member_of(const LibCall& call, const std::string& disk, std::string& member) {
    if (!call.options.member_name) member = disk;
    else if (!call.options.member_name(disk, member)) return false;
    return is_member_name(member.c_str());
}

// An add: one line of a response file, listed whether or not the file
// exists, its wildcards plain characters.
void save_line(LibCall& call, const platform::TextLine& line, const char* response_file) {
    if (line.too_long) {
        LibError(call, kErrSkipped, response_file, {Subject::kListFile, -ENAMETOOLONG});
        return;
    }
    if (line.text.empty() || line.text[0] == ';') return;
    const platform::PathParts parts = platform::split_path(line.text);
    std::string member;
    if (!member_of(call, parts.base, member)) {
        LibError(call, kErrSkipped, line.text.c_str(), {Subject::kFile});
        return;
    }
    SaveFileInfo(call, parts.dir, parts.base.c_str(), member.c_str());
}

// An add: the matches of one pattern.  @return the status that stops the
// gathering (a duplicate, no memory), or 0.
int save_matches(LibCall& call, const std::string& pattern) {
    const platform::PathParts parts = platform::split_path(pattern);
    char found[kMemberNameSize];
    int st = 0;
    std::string member;
    for (int more = LibFindFirst(call, pattern.c_str(), found); more == 0 && st == 0;
         more = LibFindNext(call, found)) {
        if (member_of(call, found, member)) {
            st = SaveFileInfo(call, parts.dir, found, member.c_str());
        } else {
            const std::string path = platform::join_path(parts.dir, found);
            LibError(call, kErrSkipped, path.c_str(), {Subject::kFile});
        }
    }
    for (const std::string& misfit : call.ffBufr.skipped) {
        const std::string path = platform::join_path(parts.dir, misfit);
        LibError(call, kErrSkipped, path.c_str(), {Subject::kFile});
    }
    if (call.ffBufr.names.empty()) LibError(call, kErrNoMatch, pattern.c_str(), {Subject::kName});
    return st;
}

// Member names taken whole (or, matching DOS-wise, patterns).
void save_member_name(LibCall& call, const std::string& arg) {
    const bool pattern = call.options.match == Match::kDos && platform::has_wildcards(arg.c_str());
    const bool fits = pattern ? arg.size() < kMemberNameSize && arg.find_first_of("/\\") == std::string::npos
                              : is_member_name(arg.c_str());
    if (!fits) {
        LibError(call, kErrSkipped, arg.c_str(), {Subject::kName});
        return;
    }
    SaveFileInfo(call, "", arg.c_str());
}

}  // namespace

int LibFindFirst(LibCall& call, const char* pszPattern, char* pszReturn) {
    const platform::PathParts parts = platform::split_path(pszPattern);
    call.ffBufr = platform::dir_search(call.options.dir_fd, parts.dir, parts.base.c_str());
    call.nFound = 0;
    return hand_out(call, pszReturn);
}

int LibFindNext(LibCall& call, char* pszReturn) { return hand_out(call, pszReturn); }

void LibClearList(LibCall& call) { call.list = FileList{}; }

tagLibFile* LibFirstNode(const LibCall& call) {
    return call.list.gathered.empty() ? nullptr : call.list.gathered.back().get();
}

tagLibFile* LibNextNode(const LibCall& call, const tagLibFile* pftFile) {
    if (!pftFile || !listed(call.list, pftFile) || pftFile->nIndex == 0) return nullptr;
    return call.list.gathered[pftFile->nIndex - 1].get();
}

tagLibFile* LibFindNode(const LibCall& call, const tagLibFile* pftFileToFind) {
    const auto it = call.list.by_name.find(pftFileToFind->szFileName);
    return it == call.list.by_name.end() ? nullptr : it->second;
}

int LibQueryCount(const LibCall& call) { return static_cast<int>(call.list.gathered.size()); }

int SaveFileInfo(LibCall& call, const std::string& pszPath, const char* pszFileName, const char* pszMemberName) {
    // The caller has checked that the name fits the 13 bytes.
    FileList& list = call.list;
    try {
        auto e = std::make_unique<tagLibFile>();
        e->szPath = pszPath;
        e->szDiskName = pszFileName;
        const std::string name = lowered(pszMemberName ? pszMemberName : pszFileName);
        std::memcpy(e->szFileName, name.c_str(), name.size() + 1);
        if (LibFindNode(call, e.get())) {
            LibError(call, kErrDuplicate, pszFileName, {Subject::kName});
            return kGatherDuplicate;
        }
        e->nIndex = list.gathered.size();
        list.gathered.push_back(std::move(e));
        tagLibFile* added = list.gathered.back().get();
        try {
            list.by_name.emplace(added->szFileName, added);
            if (call.options.match == Match::kDos && platform::has_wildcards(added->szFileName))
                list.patterns.push_back(added);
        } catch (const std::bad_alloc&) {
            list.by_name.erase(added->szFileName);
            list.gathered.pop_back();
            throw;
        }
    } catch (const std::bad_alloc&) {
        LibError(call, kErrNoMemory);
        return kGatherNoMemory;
    }
    return 0;
}

int LibGetFiles(LibCall& call, const std::vector<std::string>& args, LibOp op) {
    call.nFileCount = 0;
    int status = 0;
    for (std::size_t i = 0; i < args.size() && status == 0; ++i) {
        const std::string& arg = args[i];
        if (op != LibOp::kAdd) {
            save_member_name(call, arg);
        } else if (!arg.empty() && arg[0] == '@') {
            std::vector<platform::TextLine> lines;
            const int rc = platform::read_text_lines(call.options.dir_fd, arg.c_str() + 1, lines);
            // An unreadable response file lists what it gave so far.
            if (rc < 0) LibError(call, kErrCantOpen, arg.c_str() + 1, {Subject::kListFile, rc});
            for (const platform::TextLine& line : lines) save_line(call, line, arg.c_str() + 1);
        } else {
            status = save_matches(call, arg);
        }
    }
    call.nFileCount = LibQueryCount(call);
    if (status != 0) return status;
    return call.nFileCount > 0 ? call.nFileCount : kGatherNothing;
}

tagLibFile* CmdLineFile(const LibCall& call, const char* pszFileName, bool mark) {
    tagLibFile* found = nullptr;
    const bool has_zero = std::memchr(pszFileName, '\0', kMemberNameSize) != nullptr;
    if (call.options.match == Match::kExact) {
        if (!has_zero) return nullptr;          // no listed name can match
        const auto it = call.list.by_name.find(pszFileName);
        if (it != call.list.by_name.end()) found = it->second;
    } else {
        const std::string key = lowered(std::string(pszFileName, has_zero ? std::strlen(pszFileName) : kMemberNameSize));
        const auto it = call.list.by_name.find(key);
        if (it != call.list.by_name.end()) found = it->second;
        // Patterns in list order: the last gathered first.
        for (auto p = call.list.patterns.rbegin(); !found && p != call.list.patterns.rend(); ++p)
            if (platform::dos_match((*p)->szFileName, key.c_str())) found = *p;
    }
    if (found && mark) found->cStatus = 1;
    return found;
}

void report_unmatched(const LibCall& call) {
    for (const tagLibFile* e = LibFirstNode(call); e; e = LibNextNode(call, e))
        if (e->cStatus == 0) LibError(call, kErrNoMatch, e->szDiskName.c_str(), {Subject::kName});
}

}  // namespace vond
