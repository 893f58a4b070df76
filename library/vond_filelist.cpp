// The file list and the gathering of names: the caller's files, patterns,
// response files and member names become the entries of one call's list,
// and members are selected by them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "library/vond_internal.h"
#include "platform/cp437.h"
#include "platform/file.h"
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
        // Every name found fits a member's name, in at most kMaxFoundName bytes.
        std::strcpy(pszReturn, call.ffBufr.names[call.nFound++].c_str());
        return 0;
    }
    pszReturn[0] = '\0';
    return 1;
}

// A quoted line's text: what stands between its quotes, "" in it one '"'.
// @return false for a line that is not quoted.
bool unquoted(const std::string& line, std::string& text) {
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') return false;
    text.clear();
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        text += line[i];
        if (line[i] == '"' && line[i + 1] == '"' && i + 2 < line.size()) ++i;
    }
    return true;
}

// Calls each(line, "LIST:NUMBER") for the lines of a response file that
// name something; a file that can't be read, and a line too long to be a
// name, are reported.
template <class Each>
void for_each_line(LibCall& call, const char* list, Each each) {
    int number = 0;
    std::vector<platform::TextLine> lines;
    // An unreadable response file lists what it gave so far.
    const int list_dir = call.options.lists_from_cwd ? platform::kCurrentDir : call.options.dir_fd;
    if (const int rc = platform::read_text_lines(list_dir, list, lines); rc < 0)
        LibError(call, kErrCantOpen, list, {Subject::kListFile, rc});
    std::string text;
    for (const platform::TextLine& line : lines) {
        ++number;
        if (line.too_long) {
            LibError(call, kErrSkipped, list, {Subject::kListFile, -ENAMETOOLONG});
            continue;
        }
        const std::string origin = std::string(list) + ":" + std::to_string(number);
        if (call.options.quoted_lines && unquoted(line.text, text)) {
            if (!text.empty()) each(text, origin);
            continue;
        }
        if (line.text.empty() || line.text[0] == ';') continue;
        each(line.text, origin);
    }
}

// Why a file's name can be no member's: characters the code page lacks, or
// not 8.3.
int misfit_reason(const LibCall& call, std::string_view name) {
    std::string member;
    return member_form(call, name, member) ? platform::kErrNotDosName : platform::kErrNotCodePage;
}

// Whether the name on disk is a member name as it stands.
bool fits_as_member(const LibCall& call, std::string_view name) {
    std::string member;
    return member_form(call, name, member) && is_member_name(member.c_str());
}

// A file to add whose name is no member's, waiting for a short name until
// every other name is gathered.
struct Unnamed {
    std::string dir, name, origin;
};
using UnnamedFiles = std::vector<Unnamed>;

// A file whose name is no member's: held for a short name, or skipped
// (reported as `shown`, or as found in its directory).
void save_misfit(LibCall& call, const std::string& dir, const std::string& name, UnnamedFiles& unnamed,
                 std::string origin = {}, const std::string& shown = {}) {
    if (call.options.short_names) {
        unnamed.push_back({dir, name, std::move(origin)});
        return;
    }
    const std::string path = shown.empty() ? platform::join_path(dir, name) : shown;
    LibError(call, kErrSkipped, path.c_str(),
             {Subject::kFile, misfit_reason(call, name), Verdict::kGood, origin.empty() ? nullptr : origin.c_str()});
}

// An add: one line of a response file, listed whether or not the file
// exists, its wildcards plain characters.
void save_line(LibCall& call, const std::string& line, std::string origin, UnnamedFiles& unnamed) {
    const platform::PathParts parts = platform::split_path(line);
    if (fits_as_member(call, parts.base)) SaveFileInfo(call, parts.dir, parts.base.c_str(), true, std::move(origin));
    else save_misfit(call, parts.dir, parts.base, unnamed, std::move(origin), line);
}

// An add: a file named without wildcards, when it is there (or the system
// says why it can't be looked at).  @return whether the name was dealt
// with; false: nothing has exactly that name.  `st` gets the status that
// stops the gathering.
bool save_named_file(LibCall& call, const std::string& path, const platform::PathParts& parts,
                     UnnamedFiles& unnamed, int& st) {
    platform::FileInfo at;
    int rc = platform::file_info_at(call.options.dir_fd, path.c_str(), true, at);
    if (rc == 0 && at.kind == platform::FileKind::kMissing) rc = -ENOENT;
    if (rc == -ENOENT) return false;
    // Too long a name, no permission to look, a file where a directory
    // should be: what the system said.
    if (rc < 0) {
        LibError(call, kErrCantOpen, path.c_str(), {Subject::kFile, rc});
        return true;
    }
    if (at.kind != platform::FileKind::kRegular) {
        LibError(call, kErrCantOpen, path.c_str(),
                 {Subject::kFile, at.kind == platform::FileKind::kDirectory ? -EISDIR : platform::kErrNotRegular});
        return true;
    }
    if (!call.options.member_as.empty()) {
        std::string member;
        if (!member_form(call, call.options.member_as, member) || !is_member_name(member.c_str())) {
            LibError(call, kErrSkipped, call.options.member_as.c_str(),
                     {Subject::kName, misfit_reason(call, call.options.member_as)});
            return true;
        }
        st = SaveFileInfo(call, parts.dir, parts.base.c_str(), true, {}, member);
    } else if (fits_as_member(call, parts.base)) {
        st = SaveFileInfo(call, parts.dir, parts.base.c_str(), true);
    } else {
        save_misfit(call, parts.dir, parts.base, unnamed);
    }
    return true;
}

// An add: the matches of one pattern.  @return the status that stops the
// gathering (a duplicate, no memory), or 0.
int save_matches(LibCall& call, const std::string& pattern, UnnamedFiles& unnamed) {
    const platform::PathParts parts = platform::split_path(pattern);
    int st = 0;
    const bool named = !platform::has_wildcards(parts.base.c_str());
    if (named && save_named_file(call, pattern, parts, unnamed, st)) return st;
    if (!named || !call.options.literal_names) {
        char found[platform::kMaxFoundName];
        for (int more = LibFindFirst(call, pattern.c_str(), found); more == 0 && st == 0;
             more = LibFindNext(call, found))
            st = SaveFileInfo(call, parts.dir, found);
        for (const std::string& misfit : call.ffBufr.skipped) save_misfit(call, parts.dir, misfit, unnamed);
        if (!call.ffBufr.names.empty() || !call.ffBufr.skipped.empty()) return st;
        // The directory could not be read: that is why, not the name.
        if (call.ffBufr.error) {
            LibError(call, kErrCantOpen, pattern.c_str(), {Subject::kFile, call.ffBufr.error});
            return st;
        }
    }
    LibError(call, kErrNoMatch, pattern.c_str(), {Subject::kName, -ENOENT});
    return st;
}

// The short name of a file's name: its first characters in code page 437,
// lower-cased, without blanks and dots but its extension's, characters a
// member name can't hold as '_', then "~N" and the extension's first three.
// @return the name for `n`, or "" when n needs more than 7 characters.
std::string short_name(const LibCall& call, const std::string& name, int n) {
    const std::size_t dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    auto squeezed = [&](std::string_view part, std::size_t most) {
        std::string out;
        for (std::size_t i = 0; i < part.size() && out.size() < most;) {
            const auto lead = static_cast<unsigned char>(part[i]);
            const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            std::string one;
            const bool held = member_form(call, part.substr(i, len), one) && one.size() == 1;
            i += len;
            const char c = held ? one[0] : '_';
            if (c == ' ' || c == '.') continue;
            const auto b = static_cast<unsigned char>(c);
            const bool bad = b < 0x20 || b == 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
            out += bad ? '_' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return out;
    };
    char tail[12];
    const int tail_len = std::snprintf(tail, sizeof tail, "~%d", n);
    if (tail_len < 2 || tail_len > 7) return {};
    std::string out = squeezed(std::string_view(name).substr(0, has_ext ? dot : name.size()),
                               static_cast<std::size_t>(8 - tail_len));
    if (out.empty()) out.push_back('_');
    out.append(tail, static_cast<std::size_t>(tail_len));
    if (has_ext) {
        const std::string ext = squeezed(std::string_view(name).substr(dot + 1), 3);
        if (!ext.empty()) {
            out += '.';
            out += ext;
        }
    }
    return out;
}

// Gives each file held for a short name the first that no name of the call
// has, in the order they were gathered.  @return the status that stops the
// gathering, or 0.
int save_short_names(LibCall& call, const UnnamedFiles& unnamed) {
    for (const Unnamed& u : unnamed) {
        std::string member;
        for (int n = 1;; ++n) {
            member = short_name(call, u.name, n);
            if (member.empty() || !call.list.by_name.contains(member)) break;
        }
        if (member.empty() || !is_member_name(member.c_str())) {
            const std::string path = platform::join_path(u.dir, u.name);
            LibError(call, kErrSkipped, path.c_str(), {Subject::kFile, misfit_reason(call, u.name)});
            continue;
        }
        if (const int st = SaveFileInfo(call, u.dir, u.name.c_str(), true, u.origin, member); st != 0) return st;
    }
    return 0;
}

// Member names taken whole (or, matching DOS-wise, patterns); `literal`:
// wildcards plain characters (a line of a list).
void save_member_name(LibCall& call, const std::string& arg, bool literal) {
    if (!literal && call.options.name_lists && arg.size() > 1 && arg[0] == '@') {
        for_each_line(call, arg.c_str() + 1,
                      [&](const std::string& line, const std::string&) { save_member_name(call, line, true); });
        return;
    }
    std::string member;
    const bool pattern = !literal && call.options.match == Match::kDos && platform::has_wildcards(arg.c_str());
    const bool fits = member_form(call, arg, member) &&
                      (pattern ? member.size() < kMemberNameSize && member.find_first_of("/\\") == std::string::npos
                               : is_member_name(member.c_str()));
    if (!fits) {
        LibError(call, kErrSkipped, arg.c_str(), {Subject::kName, misfit_reason(call, arg)});
        return;
    }
    SaveFileInfo(call, "", arg.c_str(), literal);
}

}  // namespace

bool member_form(const LibCall& call, std::string_view name, std::string& member) {
    if (call.options.utf8_names) return platform::cp437_from_utf8(name, member);
    member.assign(name);
    return true;
}

std::string disk_form(const LibCall& call, const std::string& member) {
    return call.options.utf8_names ? platform::utf8_from_cp437(member) : member;
}

int LibFindFirst(LibCall& call, const char* pszPattern, char* pszReturn) {
    const platform::PathParts parts = platform::split_path(pszPattern);
    // In UTF-8 a pattern matches the member names the files' names stand
    // for: '?' is one character of the code page, whatever its bytes.
    std::string pattern;
    const bool as_members = call.options.utf8_names && member_form(call, parts.base, pattern);
    if (!as_members) pattern = parts.base;
    const auto form = [&](const char* found, std::string& member) { return member_form(call, found, member); };
    call.ffBufr = platform::dir_search(call.options.dir_fd, parts.dir, pattern.c_str(),
                                       [&](const char* found) { return fits_as_member(call, found); },
                                       as_members ? platform::MatchForm(form) : platform::MatchForm());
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

int SaveFileInfo(LibCall& call, const std::string& dir, const char* pszFileName, bool literal,
                 std::string origin, std::string_view member) {
    // The caller has checked that the name fits the 13 bytes as a member's.
    FileList& list = call.list;
    try {
        auto e = std::make_unique<tagLibFile>();
        e->dir = dir;
        e->disk_name = pszFileName;
        e->origin = std::move(origin);
        std::string own;
        if (member.empty()) member_form(call, pszFileName, own);
        const std::string name = lowered(member.empty() ? own : std::string(member));
        std::memcpy(e->szFileName, name.c_str(), name.size() + 1);
        if (const tagLibFile* first = LibFindNode(call, e.get())) {
            // Files say where they are; names given say themselves.
            auto where = [](const tagLibFile& f) {
                return f.dir.empty() ? f.disk_name : platform::join_path(f.dir, f.disk_name);
            };
            const std::string again = where(*e), before = where(*first);
            LibError(call, kErrDuplicate, pszFileName,
                     {Subject::kName, 0, Verdict::kGood, e->origin.empty() ? nullptr : e->origin.c_str(),
                      before.c_str(), again.c_str()});
            return kGatherDuplicate;
        }
        e->nIndex = list.gathered.size();
        list.gathered.push_back(std::move(e));
        tagLibFile* added = list.gathered.back().get();
        try {
            list.by_name.emplace(added->szFileName, added);
            if (!literal && call.options.match == Match::kDos && platform::has_wildcards(added->szFileName))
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
    UnnamedFiles unnamed;
    for (std::size_t i = 0; i < args.size() && status == 0; ++i) {
        const std::string& arg = args[i];
        if (op != LibOp::kAdd) {
            save_member_name(call, arg, false);
        } else if (!arg.empty() && arg[0] == '@') {
            for_each_line(call, arg.c_str() + 1, [&](const std::string& line, std::string origin) {
                save_line(call, line, std::move(origin), unnamed);
            });
        } else {
            status = save_matches(call, arg, unnamed);
        }
    }
    if (status == 0) status = save_short_names(call, unnamed);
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
        if (e->cStatus == 0) LibError(call, kErrNoMatch, e->disk_name.c_str(), {Subject::kName});
}

}  // namespace vond
