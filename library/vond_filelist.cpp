// The file list and the gathering of names: the caller's files, patterns,
// response files and member names become the entries of one call's list.
#include <cstring>
#include <new>

#include "library/vond_internal.h"
#include "platform/fsat.h"
#include "platform/textfile.h"

namespace vond {

namespace {

std::string lowered(const char* s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool listed(const FileList& list, const tagLibFile* e) {
    return e->nIndex < list.gathered.size() && list.gathered[e->nIndex] == e;
}

// Mode 0: one line of a response file, listed whether or not the file
// exists, its wildcards plain characters.
void save_line(LibCall& call, const platform::TextLine& line, const char* response_file) {
    if (line.too_long) {
        LibError(call, kErrSkipped, response_file);
        return;
    }
    if (line.text.empty() || line.text[0] == ';') return;
    std::string dir, name;
    SplitPathAndFile(dir, name, line.text);
    if (!is_member_name(name.c_str())) {
        LibError(call, kErrSkipped, line.text.c_str());
        return;
    }
    SaveFileInfo(call, dir.c_str(), name.c_str());
}

// Mode 0: the matches of one pattern.  @return the status that stops the
// gathering (a duplicate, no memory), or 0.
int save_matches(LibCall& call, const std::string& pattern) {
    std::string dir, name;
    SplitPathAndFile(dir, name, pattern);
    char found[kMemberNameSize];
    int st = 0;
    for (int more = LibFindFirst(call, pattern.c_str(), found); more == 0 && st == 0;
         more = LibFindNext(call, found))
        st = SaveFileInfo(call, dir.c_str(), found);
    for (const std::string& misfit : call.ffBufr.skipped) {
        const std::string path = platform::join_path(dir, misfit);
        LibError(call, kErrSkipped, path.c_str());
    }
    if (call.ffBufr.names.empty()) LibError(call, kErrNoMatch, pattern.c_str());
    return st;
}

// Modes 1 and 2: a member name taken whole (or, matching DOS-wise, a pattern).
void save_member_name(LibCall& call, const std::string& arg) {
    const bool pattern = call.options.match == Match::kDos && platform::has_wildcards(arg.c_str());
    const bool fits = pattern ? arg.size() < kMemberNameSize && arg.find_first_of("/\\") == std::string::npos
                              : is_member_name(arg.c_str());
    if (!fits) {
        LibError(call, kErrSkipped, arg.c_str());
        return;
    }
    SaveFileInfo(call, "", arg.c_str());
}

}  // namespace

LibCall::~LibCall() { LibClearList(*this); }

void LibClearList(LibCall& call) {
    for (tagLibFile* e : call.list.gathered) LibFree(e);
    call.list = FileList{};
}

tagLibFile* LibFirstNode(const LibCall& call) {
    return call.list.gathered.empty() ? nullptr : call.list.gathered.back();
}

tagLibFile* LibNextNode(const LibCall& call, const tagLibFile* pftFile) {
    if (!pftFile || !listed(call.list, pftFile) || pftFile->nIndex == 0) return nullptr;
    return call.list.gathered[pftFile->nIndex - 1];
}

tagLibFile* LibFindNode(const LibCall& call, const tagLibFile* pftFileToFind) {
    const auto it = call.list.by_name.find(pftFileToFind->szFileName);
    return it == call.list.by_name.end() ? nullptr : it->second;
}

int LibInsertNode(LibCall& call, tagLibFile* pftFile) {
    FileList& list = call.list;
    try {
        pftFile->nIndex = list.gathered.size();
        list.gathered.push_back(pftFile);
        try {
            list.by_name.emplace(pftFile->szFileName, pftFile);
            if (call.options.match == Match::kDos && platform::has_wildcards(pftFile->szFileName))
                list.patterns.push_back(pftFile);
        } catch (const std::bad_alloc&) {
            list.by_name.erase(pftFile->szFileName);
            list.gathered.pop_back();
            throw;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int LibQueryCount(const LibCall& call) { return static_cast<int>(call.list.gathered.size()); }

void SplitPathAndFile(std::string& szPath, std::string& szFileName, const std::string& szPattern) {
    // Built apart and moved in, as szPattern may be one of the two.
    const std::size_t cut = szPattern.find_last_of("/\\");
    std::string path(cut == std::string::npos ? std::string(1, '.') : szPattern.substr(0, cut));
    std::string name(cut == std::string::npos ? szPattern : szPattern.substr(cut + 1));
    szPath = std::move(path);
    szFileName = std::move(name);
}

int SaveFileInfo(LibCall& call, const char* pszPath, const char* pszFileName) {
    // The caller has checked that the name fits; the entry, its directory
    // and its name as given share one block.
    const std::size_t path_len = std::strlen(pszPath), name_len = std::strlen(pszFileName);
    auto* e = static_cast<tagLibFile*>(LibAlloc(sizeof(tagLibFile) + path_len + name_len + 2));
    if (!e) {
        LibError(call, kErrNoMemory);
        return -9;
    }
    char* texts = reinterpret_cast<char*>(e + 1);
    std::memcpy(texts, pszPath, path_len + 1);
    std::memcpy(texts + path_len + 1, pszFileName, name_len + 1);
    e->cStatus = 0;
    e->szPath = texts;
    e->szDiskName = texts + path_len + 1;
    const std::string name = lowered(pszFileName);
    std::memcpy(e->szFileName, name.c_str(), name.size() + 1);
    if (LibFindNode(call, e)) {
        LibError(call, kErrDuplicate, pszFileName);
        LibFree(e);
        return -1;
    }
    if (!LibInsertNode(call, e)) {
        LibError(call, kErrNoMemory);
        LibFree(e);
        return -9;
    }
    return 0;
}

int LibGetFiles(LibCall& call, const std::vector<std::string>& args, int mode) {
    call.nFileCount = 0;
    int status = 0;
    for (std::size_t i = 0; i < args.size() && status == 0; ++i) {
        const std::string& arg = args[i];
        if (mode != 0) {
            save_member_name(call, arg);
        } else if (!arg.empty() && arg[0] == '@') {
            std::vector<platform::TextLine> lines;
            platform::read_text_lines(call.options.dir_fd, arg.c_str() + 1, lines);
            for (const platform::TextLine& line : lines) save_line(call, line, arg.c_str() + 1);
        } else {
            status = save_matches(call, arg);
        }
    }
    call.nFileCount = LibQueryCount(call);
    if (status != 0) return status;
    return call.nFileCount > 0 ? call.nFileCount : -3;
}

tagLibFile* CmdLineFile(const LibCall& call, const char* pszFileName) {
    if (!std::memchr(pszFileName, '\0', kMemberNameSize)) return nullptr;  // no name can match
    const bool dos = call.options.match == Match::kDos;
    const std::string key = dos ? lowered(pszFileName) : std::string(pszFileName);
    const auto it = call.list.by_name.find(key);
    if (it != call.list.by_name.end()) return it->second;
    // Patterns in list order: the last gathered first.
    for (auto p = call.list.patterns.rbegin(); p != call.list.patterns.rend(); ++p)
        if (platform::dos_match((*p)->szFileName, key.c_str())) return *p;
    return nullptr;
}

}  // namespace vond

