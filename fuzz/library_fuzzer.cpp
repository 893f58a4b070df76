// The library manager over any library, with options chosen by the input's
// control bytes (fuzz/library_input.h): the table of contents, a listing, a
// test, an extraction into a folder where files, directories, links, FIFOs
// and sockets may stand at members' names, an extraction to a descriptor, a
// deletion and an add of files made from the input.  Every outcome is held
// against the target's own reading of the library (fuzz/lib_model.h): the
// result, each member's report, every file and date in the target folder,
// the bytes sent to the descriptor, and the whole new library an update
// writes, byte for byte.  Every call that can take workers runs once on one
// thread and once with the workers the input chose: results, reports,
// errors, files and libraries must be the same.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/lib_model.h"
#include "fuzz/library_input.h"
#include "library/vond.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vond;
using namespace vond::fuzz;
using vond::fuzz::Bytes;

void check(bool ok, const char* what) { vond::fuzz::check(ok, "library_fuzzer", what); }

// ------------------------------------------------------------ the calls --

struct Seen {
    std::string name;
    std::string path;           // an update's file on disk; "" none
    Outcome outcome;
    Verdict verdict;
    int error;
    uint32_t count;
    int64_t offset;
    int32_t size, packed;
    char method;
    uint16_t date, time;
    bool operator==(const Seen&) const = default;
};

struct Run {
    LibResult r;
    std::vector<Seen> reports;
    std::vector<std::pair<int, std::string>> errors;    // number, name
    int cut_errors = 0;         // error 6 of the library for a header cut short
};

bool same(const Run& a, const Run& b) {
    return a.r.result == b.r.result && a.r.gathered == b.r.gathered && a.reports == b.reports &&
           a.errors == b.errors && a.cut_errors == b.cut_errors;
}

// A run as text, for the report of a check that failed.
void print_run(const char* title, const Run& run) {
    std::fprintf(stderr, "%s: result %d, gathered %d\n", title, run.r.result, run.r.gathered);
    for (const Seen& s : run.reports)
        std::fprintf(stderr, "  report %s outcome %d verdict %d error %d count %u offset %lld %c %d/%d %04x %04x\n",
                     s.name.c_str(), static_cast<int>(s.outcome), static_cast<int>(s.verdict), s.error, s.count,
                     static_cast<long long>(s.offset), s.method, s.packed, s.size, s.date, s.time);
    for (const auto& [number, name] : run.errors) std::fprintf(stderr, "  error %d %s\n", number, name.c_str());
}

void check_same(const Run& one, const Run& many, const char* what) {
    if (same(one, many)) return;
    print_run("one worker", one);
    print_run("workers", many);
    check(false, what);
}

std::thread::id g_caller;

// A member's name on disk and as a call is given it: in UTF-8 where the
// controls say so, else its bytes.
std::string disk(const Controls& k, const std::string& member) { return k.utf8_names() ? utf8_of(member) : member; }

// A name on disk or given as the member name it stands for; false where it
// can be none.
bool member_of_disk(const Controls& k, const std::string& name, std::string& member) {
    if (k.utf8_names()) return cp437_of(name, member);
    member = name;
    return true;
}

std::vector<std::string> disk_all(const Controls& k, std::vector<std::string> names) {
    for (std::string& n : names) n = disk(k, n);
    return names;
}

// The options of one call as the controls say, its hooks filling `run`.
LibOptions options_for(const Controls& k, int workers, int dir_fd, Run& run, LibProgress* progress) {
    LibOptions o;
    o.dir_fd = dir_fd;
    o.match = k.exact() ? Match::kExact : Match::kDos;
    o.overwrite = k.skip() ? Overwrite::kSkip : Overwrite::kReplace;
    o.dry_run = k.dry_run();
    o.workers = workers;
    o.worker_min_size = k.worker_min_size();
    o.name_lists = k.sel_by_list();
    o.utf8_names = k.utf8_names();
    if (k.tool_gathering()) {
        o.lists_from_cwd = true;
        o.quoted_lines = true;
        o.literal_names = true;
        o.short_names = true;
    }
    // Whole or nothing, failed by the update's own errors alone, as the
    // model has it.
    if (k.drop_created()) o.fails_command = [](const LibErrorInfo&) { return false; };
    o.progress = progress;
    o.report = [&run](const MemberReport& r) {
        check(std::this_thread::get_id() == g_caller, "a report off the calling thread");
        check(r.name != nullptr, "a report without a name");
        check(*verdict_text(r.verdict) && std::strcmp(verdict_text(r.verdict), "?") != 0, "a verdict without a text");
        run.reports.push_back({r.name, r.path ? r.path : "", r.outcome, r.verdict, r.error, r.count, r.offset, r.size, r.packed_size,
                               r.method, r.date, r.time});
    };
    o.on_error = [&run](const LibErrorInfo& e) {
        check(std::this_thread::get_id() == g_caller, "an error off the calling thread");
        check(((e.number >= 1 && e.number <= 10) || e.number == kWarnChanged) && e.message && *e.message,
              "error outside the table");
        // A file that can't be opened has the system's cause; damage, the walk's.
        check(e.number != kErrCantOpen || e.error < 0, "error 4 without its cause");
        check(e.number != kErrDecompress || e.verdict != Verdict::kGood, "error 8 without its verdict");
        check(e.number != kErrInvalidLib || e.subject != Subject::kMember || e.verdict != Verdict::kGood,
              "error 6 of a member without its verdict");
        if (e.verdict != Verdict::kGood)
            check(*verdict_text(e.verdict) && std::strcmp(verdict_text(e.verdict), "?") != 0,
                  "an error's verdict without a text");
        if (e.number == kErrInvalidLib && e.subject == Subject::kLibrary && e.verdict == Verdict::kCutHeader)
            ++run.cut_errors;
        run.errors.emplace_back(e.number, e.name ? e.name : "");
    };
    return o;
}

// --------------------------------------------------------------- folders --

struct Layout {
    std::string root, box, out, outside, keep, lib, fd, names;
    std::string real;       // the library's bytes when its name is a link
    LibKind kind = LibKind::kFile;
};

// What stands at a name in a folder.
struct Thing {
    Squatter kind = Squatter::kNone;
    Bytes content;              // a file's bytes
    std::time_t mtime = -1;     // a file's date when it is known (-1: not checked)
    std::string link;           // a link's target
    uint32_t mode = 0;          // a file's permission bits
};

// New files get 0666 less the umask.
mode_t g_umask = 022;
uint32_t new_mode() { return 0666 & ~static_cast<uint32_t>(g_umask); }
using Tree = std::map<std::string, Thing>;

Tree snapshot(const std::string& dir) {
    Tree t;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename();
        struct stat st;
        check(lstat(e.path().c_str(), &st) == 0, "lstat");
        Thing& th = t[name];
        if (S_ISREG(st.st_mode)) {
            th.kind = Squatter::kFile;
            th.content = test::read_file(e.path());
            th.mtime = st.st_mtim.tv_nsec == 0 ? st.st_mtim.tv_sec : -2;
            th.mode = st.st_mode & 07777;
        } else if (S_ISDIR(st.st_mode)) {
            th.kind = Squatter::kDirectory;
        } else if (S_ISLNK(st.st_mode)) {
            th.kind = Squatter::kLink;
            th.link = fs::read_symlink(e.path());
        } else if (S_ISFIFO(st.st_mode)) {
            th.kind = Squatter::kFifo;
        } else if (S_ISSOCK(st.st_mode)) {
            th.kind = Squatter::kSocket;
        } else {
            check(false, "something else in the folder");
        }
    }
    return t;
}

// The model's tree against the folder: the same names, kinds and bytes,
// and the dates the model knows.
void check_tree(const Tree& want, const Tree& got, const char* what) {
    check(want.size() == got.size(), what);
    for (const auto& [name, w] : want) {
        const auto it = got.find(name);
        check(it != got.end() && it->second.kind == w.kind && it->second.link == w.link, what);
        if (w.kind != Squatter::kFile) continue;
        check(it->second.content == w.content, what);
        check(it->second.mode == w.mode, "a file's mode");
        if (w.mtime >= 0) check(it->second.mtime == w.mtime, "an extracted file's date");
    }
}

constexpr std::time_t kSquatterTime = 1000000000;   // 2001-09-09

void make_squatters(const Layout& L, const Tree& squat) {
    std::error_code ec;
    fs::remove_all(L.out, ec);
    fs::create_directory(L.out);
    for (const auto& [name, th] : squat) {
        const std::string path = L.out + "/" + name;
        switch (th.kind) {
            case Squatter::kFile:
                test::write_file(path, th.content);
                test::set_mtime(path, kSquatterTime);
                check(chmod(path.c_str(), th.mode) == 0, "chmod");
                break;
            case Squatter::kDirectory: check(mkdir(path.c_str(), 0755) == 0, "mkdir"); break;
            case Squatter::kLink: check(symlink(th.link.c_str(), path.c_str()) == 0, "symlink"); break;
            case Squatter::kFifo: check(mkfifo(path.c_str(), 0644) == 0, "mkfifo"); break;
            case Squatter::kSocket: {
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                check(path.size() < sizeof addr.sun_path, "a socket's path");
                std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                check(fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0, "a socket");
                close(fd);
                break;
            }
            case Squatter::kNone: break;
        }
    }
}

// ---------------------------------------------------------- the library --

// The library as the target reads it, with its members' data read once.
struct Library {
    Bytes bytes;
    bool present = false;
    bool directory = false;     // a directory stands at the library's name
    Walk walk;
    std::vector<std::optional<MemberData>> data;

    void set(Bytes b, bool there) {
        bytes = std::move(b);
        present = there;
        walk = present ? walk_library(bytes.data(), bytes.size()) : Walk{};
        data.assign(walk.entries.size(), std::nullopt);
    }
    const MemberData& data_of(std::size_t i) {
        if (!data[i]) data[i] = member_data(bytes.data(), walk.entries[i]);
        return *data[i];
    }
    Bytes raw(const Entry& e) const {
        const std::size_t end = e.kind == Entry::kZeros ? e.at + kHead * e.run : e.data_at() + static_cast<std::size_t>(e.h.packed);
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(e.at), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
};

bool verdict_fits(const Entry& e, Verdict v) {
    switch (e.kind) {
        case Entry::kZeros: return v == Verdict::kZeroRun;
        case Entry::kNegativePacked: return v == Verdict::kNegativePacked;
        case Entry::kPastEnd: return v == Verdict::kPastEnd;
        case Entry::kMember: break;
    }
    if (e.faults == 0) return v == Verdict::kGood;
    if (e.faults == kDup) return v == Verdict::kDuplicate;
    const std::pair<Fault, Verdict> damage[] = {{kNoZero, Verdict::kNoZero}, {kUnsafe, Verdict::kUnsafeName},
                                                {kNegSize, Verdict::kNegativeSize},
                                                {kStoredSizes, Verdict::kStoredSizes},
                                                {kBadSig, Verdict::kBadSignature}};
    for (const auto& [f, verdict] : damage)
        if ((e.faults & f) && v == verdict) return true;
    return false;
}

// The word a report gives each outcome: the outcome's own name, in the
// order the outcomes are declared.
std::string word_of(Outcome o) {
    static const char* const kWords[] = {"added", "replaced", "deleted", "extracted",
                                         "exists", "tested", "listed", "failed"};
    const auto i = static_cast<std::size_t>(o);
    return i < std::size(kWords) ? kWords[i] : "";
}

// A report of the walk's entry: its place, name, count and header fields.
void check_report(const Seen& s, const Entry& e, Outcome outcome) {
    check(s.outcome == outcome, "a member's outcome");
    check(outcome_name(s.outcome) == word_of(outcome), "an outcome's name");
    check(s.offset == static_cast<int64_t>(e.at) && s.count == e.run && s.name == e.name, "a report's member");
    check(s.size == e.h.size && s.packed == e.h.packed && static_cast<uint8_t>(s.method) == e.h.type &&
              s.date == e.h.date && s.time == e.h.time,
          "a report's header");
}

// ------------------------------------------------------------- the names --

struct Given {
    std::string text;
    bool literal = false;       // a line of a list: wildcards are plain characters
};

// The names to extract, delete, test and list, as the controls choose them
// from the library's own names; `args` are what the call gets, `given` what
// they stand for once lists are read.
void choose_names(const Controls& k, const Walk& w, const std::string& list_path, std::vector<std::string>& args,
                  std::vector<Given>& given) {
    std::vector<std::string> toc;
    for (const Entry& e : w.entries)
        if (e.kind == Entry::kMember && e.has_zero) toc.push_back(e.name);
    std::vector<std::string> names;
    if (k.sel_all()) names.push_back("*");
    if (k.sel_pattern()) {
        const std::string first = toc.empty() ? "member.txt" : toc.front();
        switch (k.sel_pattern_kind()) {
            case 0: names.push_back("*.*"); break;
            case 1: names.push_back(first.substr(0, first.size() - 1) + "?"); break;
            case 2: names.push_back(first.substr(0, 1) + "*"); break;
            default: names.push_back("*" + first.substr(std::min(first.find('.'), first.size()))); break;
        }
    }
    if (k.sel_listed()) {
        for (std::size_t i = 0; i < toc.size(); ++i) {
            const int which = k.sel_which();
            if (which == 0 || (which == 1 && i == 0) || (which == 2 && i % 2 == 0) ||
                (which == 3 && i + 1 == toc.size())) {
                std::string n = toc[i];
                if (k.names_in_capitals())
                    for (char& c : n) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
                names.push_back(n);
            }
        }
    }
    if (k.sel_missing()) names.push_back("zz.zz");
    if (k.sel_invalid()) {
        names.push_back("../up.txt");
        names.push_back("a:b");
        names.push_back("toolongname.txt");
        names.push_back("");
    }
    if (!k.sel_by_list()) {
        args = disk_all(k, names);
        for (const std::string& n : names) given.push_back({n, false});
        return;
    }
    // In a list, with a comment, an empty line and CRLF line ends; quoted
    // where lines may be (an empty quoted line stands for nothing), so that
    // a name beginning with ';' is listed too, else such a line is a comment.
    std::string text = "; the names\r\n\r\n";
    if (k.tool_gathering()) text += "\"\"\r\n";
    for (const std::string& n : names) {
        if (n.find_first_of("\r\n\x1a") != std::string::npos || n.empty()) continue;
        if (k.tool_gathering()) {
            std::string quoted = "\"";
            for (const char c : disk(k, n)) quoted += c == '"' ? std::string(2, c) : std::string(1, c);
            text += quoted + "\"\r\n";
        } else {
            text += disk(k, n) + "\r\n";
            if (n[0] == ';') continue;
        }
        given.push_back({n, true});
    }
    test::write_text(list_path, text);
    args = {"@" + list_path};
    if (k.sel_missing()) args.push_back("@" + list_path + ".gone");     // a list that is not there
}

Selection gather_given(const std::vector<Given>& given, bool dos) {
    Selection s;
    s.dos = dos;
    for (const Given& g : given) {
        Selection one = Selection::gather({g.text}, dos && !g.literal);
        for (auto& n : one.names)
            if (std::none_of(s.names.begin(), s.names.end(), [&](const Selection::Name& m) { return m.text == n.text; }))
                s.names.push_back(n);
    }
    return s;
}

int32_t gathered_of(std::size_t n) { return n > 0 ? static_cast<int32_t>(n) : -3; }

// ------------------------------------------------------- the walk's ops --

enum class Target { kFiles, kDescriptor, kTest, kList };

// What an extraction, a test or a listing must give.
struct Expected {
    int16_t result = 0;
    std::vector<std::pair<std::size_t, Outcome>> outcomes;     // entry index, outcome
    std::vector<std::optional<Verdict>> verdicts;   // the report's verdict; none: the walk's
    Tree tree;                          // files: the folder afterwards
    Bytes stream;                       // a descriptor: its bytes
    std::vector<std::string> unmatched; // the names no member was selected by (error 7), in order
    bool cut = false;                   // the walk ends at a header cut short (error 6)
};

Expected expect_walk(Library& lib, Selection sel, const Controls& k, Target target, Tree tree) {
    Expected x;
    x.tree = std::move(tree);
    if (!lib.present) {
        x.result = -1;
        return x;
    }
    if (!lib.walk.library) {
        x.result = -2;
        return x;
    }
    auto add = [&](std::size_t i, Outcome o, std::optional<Verdict> v = std::nullopt) {
        x.outcomes.emplace_back(i, o);
        x.verdicts.push_back(v);
        if (o == Outcome::kFailed && target != Target::kList) x.result = -3;
    };
    for (std::size_t i = 0; i < lib.walk.entries.size(); ++i) {
        const Entry& e = lib.walk.entries[i];
        if (sel.mark(e) < 0) continue;
        if (target == Target::kList) {
            add(i, Outcome::kListed);
            continue;
        }
        const Outcome done = target == Target::kTest ? Outcome::kTested : Outcome::kExtracted;
        if (e.damaged() || (target == Target::kTest && !e.sound())) {
            add(i, Outcome::kFailed);
            continue;
        }
        if (target == Target::kFiles) {
            const auto at = x.tree.find(disk(k, e.name));
            const Squatter there = at == x.tree.end() ? Squatter::kNone : at->second.kind;
            if (there != Squatter::kNone && k.skip()) {
                add(i, Outcome::kExists);
                continue;
            }
            // Replacing, the name is looked at once the file is whole: a
            // member that does not come whole fails for its data first.
            if (!k.skip() && !k.dry_run() && !lib.data_of(i).whole) {
                add(i, Outcome::kFailed, Verdict::kBadData);
                continue;
            }
            if (there == Squatter::kDirectory || there == Squatter::kSocket) {  // the output's failure
                add(i, Outcome::kFailed, Verdict::kGood);
                continue;
            }
            if (k.dry_run()) {
                add(i, done);
                continue;
            }
            if (there == Squatter::kFifo) {             // no reader: refused at once
                add(i, Outcome::kFailed, Verdict::kGood);
                continue;
            }
            const MemberData& d = lib.data_of(i);
            if (!d.whole) {
                add(i, Outcome::kFailed, Verdict::kBadData);
                continue;
            }
            x.tree[disk(k, e.name)] = {Squatter::kFile, d.bytes, time_of({e.h.date, e.h.time}), "", new_mode()};
            add(i, done);
            continue;
        }
        // A dry run reads no member's data: the walk alone judges.
        if (k.dry_run()) {
            add(i, done);
            continue;
        }
        const MemberData& d = lib.data_of(i);
        if (target == Target::kDescriptor) x.stream.insert(x.stream.end(), d.bytes.begin(), d.bytes.end());
        if (!d.whole) add(i, Outcome::kFailed, Verdict::kBadData);
        else if (target == Target::kTest && d.trailing) add(i, Outcome::kFailed, Verdict::kTrailingData);
        else add(i, done);
    }
    if (target == Target::kTest && lib.walk.cut > 0) x.result = -3;
    x.cut = lib.walk.cut > 0;
    x.unmatched = disk_all(k, sel.unmarked());
    return x;
}

// The names error 7 was raised for, in order.
std::vector<std::string> unmatched_of(const Run& run) {
    std::vector<std::string> names;
    for (const auto& [number, name] : run.errors)
        if (number == 7) names.push_back(name);
    return names;
}

void check_walk_run(const Run& run, const Expected& x, Library& lib, std::size_t names) {
    check(run.r.gathered == gathered_of(names), "the names gathered");
    if (names == 0) {
        check(run.r.result == 0 && run.reports.empty(), "a call without names ran");
        return;
    }
    check(run.r.result == x.result, "the walk's result");
    check(unmatched_of(run) == x.unmatched, "the names that matched no member");
    check(run.cut_errors == (x.cut ? 1 : 0), "a header cut short after the last member");
    check(run.reports.size() == x.outcomes.size(), "the walk's reports");
    for (std::size_t j = 0; j < x.outcomes.size(); ++j) {
        const Entry& e = lib.walk.entries[x.outcomes[j].first];
        const Seen& s = run.reports[j];
        check_report(s, e, x.outcomes[j].second);
        if (x.verdicts[j]) check(s.verdict == *x.verdicts[j], "a failure's verdict");
        else check(verdict_fits(e, s.verdict), "the walk's verdict");
        // A failure of the output has the system's cause; any other, none.
        check((s.error != 0) == (x.verdicts[j] == Verdict::kGood), "a failure's cause");
    }
}

// ------------------------------------------------------------- updates --

struct Source {
    std::string disk;           // its name in the box
    Bytes bytes;
    std::time_t mtime;
};

// A file as the update adds it: compressed when that is strictly smaller.
Bytes member_of(const std::string& member, const Bytes& content, std::time_t mtime) {
    Head h;
    const Bytes file = compressed_file(content);
    Bytes data;
    if (file.size() < content.size()) {
        h.type = 'L';
        data = file;
    } else {
        h.type = 'S';
        data = content;
    }
    h.packed = static_cast<int32_t>(data.size());
    h.size = static_cast<int32_t>(content.size());
    const Dos d = dos_of(mtime);
    h.date = d.date;
    h.time = d.time;
    std::memcpy(h.name, member.data(), std::min(member.size(), kName));
    Bytes out(kHead);
    encode_head(h, out.data());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A file to add as a report names it: its directory (the box's own, ".",
// for a name without one), '/', its name.
std::string shown_path(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

// A listed file of an add.
struct Listed {
    std::string member;     // lower-cased
    std::string path;       // in the box
    bool marked = false;
};

// A library's mode, apart from what new files get: an update keeps it.
constexpr uint32_t kLibraryMode = 0640;

struct ExpectedUpdate {
    int16_t result = 0;
    int32_t gathered = 0;
    std::optional<Bytes> library;       // afterwards; nullopt: no library there
    std::vector<std::pair<std::string, Outcome>> outcomes;
    std::vector<std::optional<Head>> heads;     // an added or deleted member's header as reported
    std::vector<std::string> paths;     // the file on disk a report names ("" none)
    std::vector<std::string> added;     // the members written from files, in library order
    std::vector<Bytes> added_bytes;
    bool written = false;               // the library was written anew
    uint32_t mode = kLibraryMode;       // the library's permission bits afterwards
    std::vector<std::string> unmatched; // error 7: patterns no file matched, names no member had
};

// The box's files as a search finds them: regular files (links followed),
// not hidden, matching the pattern, sorted by their lower-cased names; a
// name that is no member's is skipped (counted in `skipped`).
// Patterns match the member names that the files' names stand for, a
// character of the code page for each '?'.
std::vector<std::string> search_box(const Controls& k, const std::string& box, const std::string& pattern,
                                    std::vector<std::string>& skipped) {
    std::vector<std::pair<std::string, std::string>> hits, misfits;
    std::error_code ec;
    skipped.clear();
    std::string want;
    if (!member_of_disk(k, pattern, want)) return {};
    for (const auto& e : fs::directory_iterator(box, ec)) {
        const std::string name = e.path().filename();
        std::string member;
        const bool mapped = member_of_disk(k, name, member);
        if (name[0] == '.' || !fs::is_regular_file(e.path()) || !wild_match(want, mapped ? member : name)) continue;
        // in the order of the names on disk
        (mapped && is_plain_name(member) ? hits : misfits).emplace_back(lowered(name), name);
    }
    std::sort(hits.begin(), hits.end());
    std::sort(misfits.begin(), misfits.end());
    for (auto& m : misfits) skipped.push_back(m.second);
    std::vector<std::string> names;
    for (auto& h : hits) names.push_back(h.second);
    return names;
}

// The base of a path: what follows its last '/' or '\\'.
std::string base_of(const std::string& path) {
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The lines of a response file the model did not write (an added file's
// name may begin with '@'), read as DOS text: CR before LF dropped, 0x1A
// ends it.  One that cannot be opened as a regular file gives no line.
std::vector<std::string> found_list(const std::string& dir, const std::string& name) {
    std::vector<std::string> lines;
    std::error_code ec;
    const std::string path = dir + "/" + name;
    if (name.empty() || !fs::is_regular_file(path, ec)) return lines;
    const Bytes text = test::read_file(path);
    std::string line;
    bool open = false;
    for (const uint8_t c : text) {
        if (c == 0x1A) break;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
            open = false;
            continue;
        }
        line.push_back(static_cast<char>(c));
        open = true;
    }
    if (open) lines.push_back(line);
    return lines;
}

// The gathering of an add.  @return the listed files in gathering order;
// `status`: 0, or -1 for a duplicate among a search's matches; `unmatched`:
// the patterns that found nothing, where nothing else stands at the name.
std::vector<Listed> gather_files(const Layout& L, const Controls& k, const std::vector<std::string>& args,
                                 const std::map<std::string, std::vector<std::string>>& lists,
                                 const std::string& member_as, int& status, std::vector<std::string>& unmatched) {
    std::vector<Listed> listed;
    status = 0;
    const bool tool = k.tool_gathering();
    auto known = [&](const std::string& m) {
        return std::any_of(listed.begin(), listed.end(), [&](const Listed& l) { return l.member == m; });
    };
    // Files whose names are no member's, with the tool's gathering: their
    // names on disk and paths in the box, given short names at the end.
    std::vector<std::pair<std::string, std::string>> misfits;
    // A file named whole (a line, or a name without wildcards): listed
    // under its own name, held for a short name, or passed over.
    // @return whether it took a name the call has already.
    auto take = [&](const std::string& path) {
        const std::string disk_base = base_of(path);
        std::string base;
        if (!member_of_disk(k, disk_base, base) || !is_plain_name(base)) {
            if (tool) misfits.emplace_back(disk_base, path);
            return false;
        }
        if (known(lowered(base))) return true;
        listed.push_back({lowered(base), path});
        return false;
    };
    for (const std::string& a : args) {
        if (status != 0) break;
        if (a[0] == '@') {
            const auto made = lists.find(a.substr(1));
            const std::string dir = tool ? std::string(".") : L.box;
            for (const std::string& line : made != lists.end() ? made->second : found_list(dir, a.substr(1))) {
                std::string text;
                if (tool && quoted_text(line, text)) {
                    if (!text.empty()) take(text);
                    continue;
                }
                // A line too long for a path is refused.
                if (line.empty() || line[0] == ';' || line.size() > 4096) continue;
                take(line);
            }
            continue;
        }
        std::error_code ec;
        const std::string path = L.box + "/" + a;
        if (!has_wild(base_of(a))) {
            // A name through a file, as if it were a directory: refused
            // for what the system says, whatever the name.
            const std::size_t slash = a.find_last_of('/');
            if (slash != std::string::npos && fs::exists(fs::status(L.box + "/" + a.substr(0, slash), ec)) &&
                !fs::is_directory(L.box + "/" + a.substr(0, slash), ec))
                continue;
            // A file named whole under the one member name given for it.
            if (!member_as.empty() && fs::is_regular_file(path, ec)) {
                std::string as;
                if (!member_of_disk(k, member_as, as) || !is_plain_name(as)) continue;
                if (known(lowered(as))) status = -1;
                else listed.push_back({lowered(as), a});
                continue;
            }
        }
        // Literally, a name without wildcards is the file of exactly that
        // name (a directory there is refused) or nothing.
        if (tool && !has_wild(a)) {
            if (!fs::exists(fs::status(path, ec))) unmatched.push_back(a);
            else if (fs::is_regular_file(path, ec) && take(a)) status = -1;
            continue;
        }
        std::vector<std::string> skipped;
        const std::vector<std::string> found = search_box(k, L.box, a, skipped);
        if (found.empty() && skipped.empty() && (has_wild(a) || !fs::exists(fs::symlink_status(L.box + "/" + a, ec))))
            unmatched.push_back(a);
        for (const std::string& name : found) {
            std::string member;
            member_of_disk(k, name, member);     // a found name always maps
            if (known(lowered(member))) {
                status = -1;
                break;
            }
            listed.push_back({lowered(member), name});
        }
        if (tool)
            for (const std::string& name : skipped) misfits.emplace_back(name, name);
    }
    if (status != 0) return listed;
    // Short names in the order of gathering, each the first number free.
    for (const auto& [disk_name, path] : misfits) {
        std::string member;
        for (int n = 1;; ++n) {
            member = short_member_name(disk_name, n, k.utf8_names());
            if (member.empty() || !known(member)) break;
        }
        if (!member.empty() && is_plain_name(member)) listed.push_back({member, path});
    }
    return listed;
}

ExpectedUpdate expect_update(const Layout& L, Library& lib, bool add, const Controls& k, Selection sel,
                             const std::vector<std::string>& args,
                             const std::map<std::string, std::vector<std::string>>& lists,
                             const std::string& member_as) {
    ExpectedUpdate x;
    if (lib.present) x.library = lib.bytes;
    std::vector<Listed> listed;
    if (add) {
        int status = 0;
        listed = gather_files(L, k, args, lists, member_as, status, x.unmatched);
        x.gathered = status != 0 ? status : gathered_of(listed.size());
    } else {
        x.gathered = gathered_of(sel.names.size());
    }
    if (x.gathered <= 0) return x;
    // A deletion from a library that is not there: nothing to delete from,
    // and, whole or nothing, nothing made.
    if (lib.directory || (!add && !lib.present && k.drop_created())) {
        x.result = -4;
        return x;
    }
    if (lib.present && !lib.walk.library) {
        x.result = -6;
        return x;
    }
    const Bytes empty = library_head();
    const bool created = !lib.present;
    Bytes out = lib.present ? Bytes(lib.bytes.begin(), lib.bytes.begin() + kLibHead) : empty;
    unsigned errors = 0;
    auto is_library = [&](const Listed& f) {
        if (!lib.present || !k.lib_in_box()) return false;
        return f.path == "lib.vnd" || f.path == "./lib.vnd";
    };
    auto add_file = [&](const Listed& f, bool replacing) {
        const std::string path = L.box + "/" + f.path;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            ++errors;
            x.outcomes.emplace_back(f.member, Outcome::kFailed);
            x.heads.emplace_back();
            x.paths.push_back(shown_path(f.path));
            return;
        }
        const Bytes content = test::read_file(path);
        const Bytes m = member_of(f.member, content, st.st_mtim.tv_sec);
        out.insert(out.end(), m.begin(), m.end());
        x.outcomes.emplace_back(f.member, replacing ? Outcome::kReplaced : Outcome::kAdded);
        x.paths.push_back(shown_path(f.path));
        x.heads.push_back(decode_head(m.data()));
        x.added.push_back(f.member);
        x.added_bytes.push_back(content);
    };
    for (std::size_t i = 0; i < lib.walk.entries.size(); ++i) {
        const Entry& e = lib.walk.entries[i];
        if (e.ends()) {
            ++errors;
            break;
        }
        const Bytes raw = lib.raw(e);
        if (e.kind == Entry::kZeros) {
            out.insert(out.end(), raw.begin(), raw.end());
            continue;
        }
        int hit = -1;
        if (add) {
            const std::string key = k.exact() ? (e.has_zero ? e.name : std::string()) : lowered(e.name);
            for (std::size_t j = 0; j < listed.size() && hit < 0; ++j)
                if (!key.empty() && listed[j].member == key) hit = static_cast<int>(j);
        } else {
            hit = sel.mark(e);
        }
        if (hit < 0) {
            out.insert(out.end(), raw.begin(), raw.end());
        } else if (!add) {
            x.outcomes.emplace_back(e.name, Outcome::kDeleted);
            x.paths.emplace_back();
            x.heads.push_back(e.h);
        } else {
            listed[static_cast<std::size_t>(hit)].marked = true;
            if (is_library(listed[static_cast<std::size_t>(hit)])) out.insert(out.end(), raw.begin(), raw.end());
            else add_file(listed[static_cast<std::size_t>(hit)], true);
        }
    }
    if (add)
        for (std::size_t j = listed.size(); j-- > 0;)
            if (!listed[j].marked && !is_library(listed[j])) add_file(listed[j], false);
    if (!add) x.unmatched = disk_all(k, sel.unmarked());
    x.result = errors ? -10 : 0;
    if (k.dry_run()) return x;                  // nothing made, nothing changed
    if (created) x.mode = new_mode();
    x.written = errors == 0;
    if (errors == 0) x.library = out;
    else if (created) x.library = k.drop_created() ? std::nullopt : std::optional<Bytes>(empty);
    return x;
}

// The library's bytes, through a link at its name; nothing when no file is there.
std::optional<Bytes> library_now(const Layout& L) {
    struct stat st;
    if (stat(L.lib.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return test::read_file(L.lib);
}

void restore_library(const Layout& L, const Library& lib) {
    if (lib.directory) return;
    if (lib.present) {
        test::write_file(L.real, lib.bytes);
        check(chmod(L.real.c_str(), kLibraryMode) == 0, "chmod");
    } else {
        std::remove(L.real.c_str());
    }
}

// What stands at the library's name before the calls: the library, a
// directory, a link to it or to where it is not.
void place_library(const Layout& L, Library& lib) {
    if (L.kind == LibKind::kDirectory) {
        lib.present = false;
        lib.directory = true;
        lib.walk = Walk{};
        fs::create_directory(L.lib);
        return;
    }
    if (L.kind != LibKind::kFile) check(symlink(L.real.c_str(), L.lib.c_str()) == 0, "a link at the library's name");
    if (L.kind == LibKind::kDangling) lib.set({}, false);
    restore_library(L, lib);
}

// An update through a link keeps the link.
void check_link_kept(const Layout& L) {
    if (L.kind != LibKind::kLink && L.kind != LibKind::kDangling) return;
    struct stat st;
    check(lstat(L.lib.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && fs::read_symlink(L.lib) == L.real,
          "an update replaced the link at the library's name");
}

void check_update_run(const Run& run, const ExpectedUpdate& x, const Layout& L) {
    check(run.r.gathered == x.gathered, "an update's names gathered");
    check(unmatched_of(run) == x.unmatched, "the names that matched nothing");
    if (x.gathered <= 0) {
        check(run.r.result == 0 && run.reports.empty(), "an update without names ran");
    } else {
        check(run.r.result == x.result, "an update's result");
        check(run.reports.size() == x.outcomes.size(), "an update's reports");
        for (std::size_t j = 0; j < x.outcomes.size(); ++j)
            check(run.reports[j].name == x.outcomes[j].first && run.reports[j].outcome == x.outcomes[j].second &&
                      outcome_name(run.reports[j].outcome) == word_of(x.outcomes[j].second),
                  "an update's report");
        for (std::size_t j = 0; j < x.outcomes.size(); ++j)
            check(run.reports[j].path == x.paths[j], "an update's report of the file on disk");
        for (std::size_t j = 0; j < x.outcomes.size(); ++j) {
            if (!x.heads[j]) continue;
            const Seen& r = run.reports[j];
            const Head& h = *x.heads[j];
            check(r.size == h.size && r.packed == h.packed && static_cast<uint8_t>(r.method) == h.type &&
                      r.date == h.date && r.time == h.time,
                  "an update's report of a member's header");
        }
    }
    check(library_now(L) == x.library, "the library after an update");
    struct stat st;
    if (x.library) check(stat(L.lib.c_str(), &st) == 0 && (st.st_mode & 07777) == x.mode, "the library's mode");
}

// After an add that succeeded: each file added once tests good and
// extracts to its own bytes.
void check_added(const Layout& L, const ExpectedUpdate& x) {
    if (!x.written || x.added.empty()) return;
    std::vector<std::string> once;
    Bytes expected;
    for (std::size_t i = 0; i < x.added.size(); ++i)
        if (std::count(x.added.begin(), x.added.end(), x.added[i]) == 1) {
            once.push_back(x.added[i]);
            expected.insert(expected.end(), x.added_bytes[i].begin(), x.added_bytes[i].end());
        }
    if (once.empty()) return;
    const Walk w = walk_library(x.library->data(), x.library->size());
    for (const std::string& name : once)
        check(std::count_if(w.entries.begin(), w.entries.end(), [&](const Entry& e) { return e.name == name; }) == 1,
              "an added name stands twice");
    LibOptions o;
    check(lib_test(L.lib.c_str(), once, o).result == 0, "an added member fails its test");
    const int fd = open(L.fd.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "open the descriptor's file");
    check(lib_extract_to(L.lib.c_str(), once, fd, o).result == 0, "an added member fails to extract");
    close(fd);
    check(test::read_file(L.fd) == expected, "an added member extracts to other bytes");
}

// ---------------------------------------------------------- the sources --

Bytes noise(std::size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& c : b) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

// Noise and then the zeros that bring its compressed form level with its
// size: where the update's choice between storing and compressing turns.
Bytes level(Bytes b) {
    for (int z = 0; z < 4096 && 6 + compress_bytes(b).size() != b.size(); ++z) b.push_back(0);
    return b;
}

// Files whose names are no member names: too long, not 8.3, blanks and
// characters a member name can't hold; in UTF-8 also characters code page
// 437 has and lacks.
constexpr const char* kLongNames[] = {"Quarterly Report.text", "quarterly+report.text", "verylongname",
                                      "x.tar.gz", "[a] b+c.text"};
constexpr const char* kLongUtf8Names[] = {"Façade long.txt", "€uro long.txt"};

// The files to add, made from the input, and the names an add gets.
void make_sources(const Layout& L, const Controls& k, const Walk& w, const uint8_t* data, std::size_t size,
                  std::vector<std::string>& args, std::map<std::string, std::vector<std::string>>& lists,
                  std::string& member_as) {
    std::vector<std::string> plain;
    for (const Entry& e : w.entries)
        if (e.kind == Entry::kMember && e.has_zero && is_plain_name(e.name)) plain.push_back(e.name);
    const std::size_t at = k.slice_at(size), len = std::min(k.slice_len(size), size - at);
    const Bytes slice(data + at, data + at + len);
    Bytes big;
    const std::size_t big_size = (64u << 10) + static_cast<std::size_t>(k.dates() & 0x3F) * 512;
    while (big.size() < big_size) {
        if (slice.empty()) big.push_back('a');
        big.insert(big.end(), slice.begin(), slice.end());
    }
    big.resize(big_size);
    // The incompressible file; after a slice of odd length, one that compresses
    // to exactly its own size.
    const Bytes other = len % 2 ? level(noise(300, static_cast<uint32_t>(len)))
                                : noise(len + 100, static_cast<uint32_t>(len));
    const Bytes contents[4] = {slice, big, other, {}};
    // 1970 and 2108 as well: the dates clamp.
    const std::time_t base = (k.dates() & 0xC0) == 0xC0 ? 86400 : (k.dates() & 0xC0) == 0x80 ? 4400000000 : 1300000001;
    std::vector<std::string> made;
    for (int i = 0; i < 4; ++i) {
        if (!k.source(i)) continue;
        std::string name = k.source_replaces(i) && !plain.empty() ? plain[static_cast<std::size_t>(i) % plain.size()]
                                                                 : "new" + std::to_string(i) + ".bin";
        if (k.lib_in_box() && lowered(name) == "lib.vnd") name = "new" + std::to_string(i) + ".bin";
        if (k.capitals_on_disk())
            for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        name = disk(k, name);
        test::write_file(L.box + "/" + name, contents[i]);
        test::set_mtime(L.box + "/" + name, base + 2 * i);
        made.push_back(name);
    }
    test::write_text(L.box + "/.hidden", "hidden");
    // The tool's gathering: files whose names only quoted lines can list,
    // and files whose names are no member's, for short names.
    const bool tool = k.tool_gathering();
    if (tool) {
        std::vector<std::string> odd = {";semi.bin", "a\"b.bin"};
        odd.insert(odd.end(), std::begin(kLongNames), std::end(kLongNames));
        if (k.utf8_names()) odd.insert(odd.end(), std::begin(kLongUtf8Names), std::end(kLongUtf8Names));
        for (std::size_t j = 0; j < odd.size(); ++j) {
            test::write_text(L.box + "/" + odd[j], "file " + std::to_string(j) + ": " + odd[j]);
            test::set_mtime(L.box + "/" + odd[j], base + 20 + 2 * static_cast<std::time_t>(j));
        }
    }
    // Response files: relative to the box, or with the tool's gathering to
    // the current directory.
    const std::string lists_at = tool ? fs::relative(L.box, fs::current_path()).string() + "/" : std::string();
    if (k.add_names()) {
        // Literally, a name in other capitals than on disk is no file's.
        for (std::size_t i = 0; i < made.size(); ++i) {
            std::string n = made[i];
            if (tool && i % 2)
                for (char& c : n)
                    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A')
                        : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            args.push_back(n);
        }
        // One file named alone, without a list: added under a member name
        // given for it (one of the library's, or one that is no member's).
        if (tool && made.size() == 1 && !k.add_list())
            member_as = k.dates() & 1 ? "As Name.text" : disk(k, plain.empty() ? "as.bin" : plain.back());
        else if (tool)
            args.push_back(kLongNames[0]);
    }
    if (k.add_pattern()) {
        const char* patterns[] = {"*", "*.bin", "?e*", "N*"};
        args.push_back(patterns[k.add_pattern_kind()]);
    }
    if (k.add_directory()) {
        std::error_code ec;
        fs::create_directory(L.box + "/sub", ec);
        args.push_back("sub");
    }
    if (k.add_missing()) {
        args.push_back("gone.bin");
        if (!made.empty()) args.push_back(made[0] + "/x.bin");     // through a file
        args.push_back("@" + lists_at + "gone.list");       // a list that is not there gives nothing
        lists[lists_at + "gone.list"] = {};
    }
    if (k.add_list()) {
        std::vector<std::string> lines = {"; files"};
        for (std::size_t i = made.size(); i-- > 0;) lines.push_back(i % 2 ? "./" + made[i] : made[i]);
        lines.push_back("");
        if (k.add_missing()) {
            // Files that are not there, one of them a member's name: the
            // add fails; a line too long for a path, and one that is no
            // member's name, are refused.
            lines.push_back("gone.txt");
            for (const std::string& p : plain)
                if (std::none_of(made.begin(), made.end(),
                                 [&](const std::string& m) { return lowered(m) == lowered(disk(k, p)); })) {
                    lines.push_back(disk(k, p));
                    break;
                }
            lines.push_back(std::string(5000, 'x'));
            lines.push_back("toolongname.txt");
        }
        if (tool) {
            lines.push_back("\";semi.bin\"");
            lines.push_back("\"a\"\"b.bin\"");
            lines.push_back("\"\"");
            lines.push_back(kLongNames[1]);
            lines.push_back("\"" + std::string(kLongNames[2]) + "\"");
        }
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        test::write_text(L.box + "/add.list", text);
        lists[lists_at + "add.list"] = lines;
        args.push_back("@" + lists_at + "add.list");
    }
}

// ----------------------------------------------------------- the target --

Layout layout(const Controls& k) {
    Layout L;
    L.root = work_dir();
    L.box = L.root + "/box";
    L.out = L.root + "/out";
    L.outside = L.root + "/outside";
    L.keep = L.outside + "/keep.txt";
    L.lib = k.lib_in_box() ? L.box + "/lib.vnd" : L.root + "/lib.vnd";
    L.fd = L.root + "/fd.bin";
    L.names = L.root + "/names.list";
    L.kind = k.lib_kind();
    L.real = L.kind == LibKind::kLink || L.kind == LibKind::kDangling ? L.root + "/real.vnd" : L.lib;
    return L;
}

// Every name in the folder is one of `known` or (`walk`) a member's name.
void only_known(const Controls& k, const std::string& dir, const std::vector<std::string>& known,
                const Walk* walk = nullptr) {
    for (const std::string& name : test::names_in(dir)) {
        bool ok = std::find(known.begin(), known.end(), name) != known.end();
        if (walk)
            for (const Entry& e : walk->entries) ok = ok || lowered(disk(k, e.name)) == lowered(name);
        check(ok, "a file left behind");
    }
}

int open_dir(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0, "open a folder");
    return fd;
}

void check_table(const Layout& L, const Library& lib) {
    std::vector<tagModuleHeader> headers;
    const int32_t n = lib_table_of_contents(L.lib.c_str(), headers);
    if (!lib.present) return check(n == -4, "the table of a missing library");
    if (!lib.walk.library) return check(n == -6, "the table of no library");
    std::vector<Head> want;
    for (const Entry& e : lib.walk.entries)
        if (e.kind != Entry::kNegativePacked) want.insert(want.end(), e.run, e.h);
    check(n == static_cast<int32_t>(want.size()) && headers.size() == want.size(), "the table's count");
    for (std::size_t i = 0; i < want.size(); ++i) {
        const tagModuleHeader& h = headers[i];
        check(static_cast<uint8_t>(h.cPackType) == want[i].type && h.dwPackedSize == want[i].packed &&
                  h.dwSize == want[i].size && h.usDate == want[i].date && h.usTime == want[i].time &&
                  std::memcmp(h.szFileName, want[i].name, kName) == 0,
              "a header of the table");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_initialize();
    g_umask = umask(022);
    umask(g_umask);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_caller = std::this_thread::get_id();
    const Controls k(data, size);
    const std::size_t head = std::min(size, kControlBytes);
    const Layout L = layout(k);
    std::error_code ec;
    for (const char* sub : {"/box", "/out", "/outside"}) fs::remove_all(L.root + sub, ec);
    for (const std::string& f : {L.root + "/lib.vnd", L.root + "/real.vnd", L.fd, L.names}) fs::remove_all(f, ec);
    fs::create_directories(L.box);
    fs::create_directories(L.outside);
    test::write_text(L.keep, "outside, never written");

    Library lib;
    lib.set(Bytes(data + head, data + size), !k.missing());
    place_library(L, lib);
    const int workers = k.workers();

    check_table(L, lib);

    std::vector<std::string> names;
    std::vector<Given> given;
    choose_names(k, lib.walk, L.names, names, given);
    const Selection sel = gather_given(given, !k.exact());

    // A listing, and a test on one thread and on several.
    {
        Run run;
        run.r = lib_list(L.lib.c_str(), names, options_for(k, 1, AT_FDCWD, run, nullptr));
        check_walk_run(run, expect_walk(lib, sel, k, Target::kList, {}), lib, sel.names.size());
        // From the library held open: the same listing.
        if (lib.present) {
            Run held;
            LibOptions o = options_for(k, 1, AT_FDCWD, held, nullptr);
            o.lib_fd = open(L.lib.c_str(), O_RDONLY | O_CLOEXEC);
            check(o.lib_fd >= 0, "open the library");
            held.r = lib_list(L.lib.c_str(), names, o);
            close(o.lib_fd);
            check_same(run, held, "a listing from the library held open");
        }
    }
    {
        Run one, many;
        LibProgress progress;
        one.r = lib_test(L.lib.c_str(), names, options_for(k, 1, AT_FDCWD, one, nullptr));
        many.r = lib_test(L.lib.c_str(), names, options_for(k, workers, AT_FDCWD, many, &progress));
        check_walk_run(one, expect_walk(lib, sel, k, Target::kTest, {}), lib, sel.names.size());
        check_same(one, many, "workers changed a test");
    }

    // Extractions into the folder, with things standing at members' names.
    {
        Tree squat;
        int n = 0;
        for (const Entry& e : lib.walk.entries) {
            if (n == 5) break;
            if (e.kind != Entry::kMember || !e.has_zero || !is_plain_name(e.name) || squat.count(disk(k, e.name))) continue;
            Thing th;
            th.kind = k.squatter(n++);
            if (th.kind == Squatter::kNone) continue;
            if (th.kind == Squatter::kFile) {
                const std::string text = "stood here before: " + e.name;
                th.content.assign(text.begin(), text.end());
                th.mtime = kSquatterTime;
                th.mode = 0640;
            }
            if (th.kind == Squatter::kLink) th.link = "../outside/keep.txt";
            squat[disk(k, e.name)] = th;
        }
        const Expected x = expect_walk(lib, sel, k, Target::kFiles, squat);
        Tree trees[2];
        Run runs[2];
        for (int i = 0; i < 2; ++i) {
            make_squatters(L, squat);
            const int dir = open_dir(L.out);
            LibProgress progress;
            runs[i].r = lib_extract(L.lib.c_str(), names,
                                    options_for(k, i ? workers : 1, dir, runs[i], i ? &progress : nullptr));
            close(dir);
            trees[i] = snapshot(L.out);
            check(test::read_text(L.keep) == "outside, never written", "a file outside was written");
        }
        check_walk_run(runs[0], x, lib, sel.names.size());
        check_tree(x.tree, trees[0], "the folder after an extraction");
        check_same(runs[0], runs[1], "workers changed an extraction");
        check_tree(x.tree, trees[1], "the folder after an extraction with workers");
    }

    // To a descriptor.
    {
        const Expected x = expect_walk(lib, sel, k, Target::kDescriptor, {});
        Run runs[2];
        Bytes streams[2];
        for (int i = 0; i < 2; ++i) {
            const int fd = open(L.fd.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            check(fd >= 0, "open the descriptor's file");
            runs[i].r = lib_extract_to(L.lib.c_str(), names, fd, options_for(k, i ? workers : 1, AT_FDCWD, runs[i], nullptr));
            close(fd);
            streams[i] = test::read_file(L.fd);
        }
        check_walk_run(runs[0], x, lib, sel.names.size());
        check(streams[0] == x.stream, "the descriptor's bytes");
        check_same(runs[0], runs[1], "workers changed an extraction to a descriptor");
        check(streams[0] == streams[1], "workers changed the bytes sent to a descriptor");
        // Into memory: room for all of it gives the descriptor's run; half
        // as much, a part of the bytes and never a byte past the end.
        constexpr uint8_t kCanary = 0xA5;
        for (const std::size_t room : {x.stream.size(), x.stream.size() / 2}) {
            Run run;
            Bytes buf(room + 64, kCanary);
            std::size_t written = 0;
            run.r = lib_extract_to_memory(L.lib.c_str(), names, buf.data(), room, written,
                                          options_for(k, 1, AT_FDCWD, run, nullptr));
            check(written <= room && std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(written),
                                                x.stream.begin()),
                  "memory holds other bytes than the descriptor got");
            check(std::all_of(buf.begin() + static_cast<std::ptrdiff_t>(room), buf.end(),
                              [](uint8_t b) { return b == kCanary; }),
                  "a byte past the room in memory");
            if (room == x.stream.size()) {
                check(written == room, "memory holds less than the descriptor got");
                check_same(runs[0], run, "memory and a descriptor give other runs");
            }
        }
    }
    std::remove(L.fd.c_str());

    // Each member by the offset of its header, from the library held open:
    // what the walk gives it, or a failure for damage of its own.
    if (lib.present && lib.walk.library) {
        const int held = open(L.lib.c_str(), O_RDONLY | O_CLOEXEC);
        check(held >= 0, "open the library");
        for (std::size_t i = 0; i < lib.walk.entries.size(); ++i) {
            const Entry& e = lib.walk.entries[i];
            if (e.kind != Entry::kMember) continue;
            // Room for what the data gives and a little more, never what a
            // header claims alone (which may be 2 GiB); a member damaged in
            // itself fails whatever the room.
            const bool intact = (e.faults & ~unsigned(kDup)) == 0;
            const std::size_t room =
                std::min(static_cast<std::size_t>(std::max(e.h.size, 0)),
                         intact ? lib.data_of(i).bytes.size() : std::size_t{1} << 16) + 16;
            Bytes buf(room);
            std::size_t written = 0;
            Run run;
            run.r = lib_extract_at_to_memory(L.lib.c_str(), held, static_cast<int64_t>(lib.bytes.size()),
                                             static_cast<int64_t>(e.at), buf.data(), room, written,
                                             options_for(k, 1, AT_FDCWD, run, nullptr));
            // A dry run reads no data: the header alone judges, and nothing is written.
            const bool sound = intact && (k.dry_run() || lib.data_of(i).whole);
            check(run.r.result == (sound ? 0 : -3), "a member by its offset: the result");
            // One report, of the member found there.
            check(run.reports.size() == 1, "a member by its offset: its report");
            check_report(run.reports[0], e, sound ? Outcome::kExtracted : Outcome::kFailed);
            // A name that stands twice can't be seen from one member.
            Entry alone = e;
            alone.faults &= ~unsigned(kDup);
            check(verdict_fits(alone, run.reports[0].verdict) ||
                      (intact && run.reports[0].verdict == Verdict::kBadData && !lib.data_of(i).whole),
                  "a member by its offset: its verdict");
            // To a descriptor: the same result, and the same bytes.
            Run to_fd;
            const int fd = open(L.fd.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            check(fd >= 0, "open the descriptor's file");
            to_fd.r = lib_extract_at(L.lib.c_str(), held, static_cast<int64_t>(lib.bytes.size()),
                                     static_cast<int64_t>(e.at), fd, options_for(k, 1, AT_FDCWD, to_fd, nullptr));
            close(fd);
            check(to_fd.r.result == run.r.result, "a member by its offset to a descriptor: the result");
            if (sound) {
                const Bytes got = test::read_file(L.fd);
                check(got.size() == written && std::equal(got.begin(), got.end(), buf.begin()),
                      "a member by its offset to a descriptor: the bytes");
            }
        }
        // Where no whole header stands (in the library's own header, at its
        // end, at a header cut short): no member, error 6 for the cut, and
        // not a byte written.
        std::vector<int64_t> headless = {0, static_cast<int64_t>(lib.bytes.size())};
        if (lib.walk.cut > 0) headless.push_back(static_cast<int64_t>(lib.walk.end));
        for (const int64_t at : headless) {
            Run run;
            uint8_t byte = 0;
            std::size_t written = 1;
            run.r = lib_extract_at_to_memory(L.lib.c_str(), held, static_cast<int64_t>(lib.bytes.size()), at, &byte,
                                             1, written, options_for(k, 1, AT_FDCWD, run, nullptr));
            check(run.r.result == -3 && written == 0 && run.cut_errors == 1 && run.errors.size() == 1 &&
                      run.reports.empty(),
                  "no member by an offset where no header stands");
        }
        close(held);
    }

    // A deletion, then an add.
    for (const bool add : {false, true}) {
        std::vector<std::string> args;
        std::map<std::string, std::vector<std::string>> lists;
        std::string member_as;
        restore_library(L, lib);
        if (add) make_sources(L, k, lib.walk, data, size, args, lists, member_as);
        const ExpectedUpdate x = expect_update(L, lib, add, k, sel, add ? args : names, lists, member_as);
        // The gathering alone: the add's names and first errors, nothing written.
        Run gathering;
        if (add) {
            restore_library(L, lib);
            const int dir = open_dir(L.box);
            LibOptions o = options_for(k, 1, dir, gathering, nullptr);
            o.member_as = member_as;
            gathering.r.gathered = lib_gather(args, o);
            close(dir);
            check(gathering.r.gathered == x.gathered, "the gathering alone gathered otherwise");
            check(library_now(L) == (lib.present ? std::optional<Bytes>(lib.bytes) : std::nullopt),
                  "the gathering alone touched the library");
        }
        Run runs[2];
        std::optional<Bytes> after[2];
        for (int i = 0; i < 2; ++i) {
            restore_library(L, lib);
            const int dir = open_dir(L.box);
            LibProgress progress;
            LibOptions o = options_for(k, i ? workers : 1, dir, runs[i], i ? &progress : nullptr);
            o.member_as = member_as;
            runs[i].r = add ? lib_add(L.lib.c_str(), args, o) : lib_delete(L.lib.c_str(), names, o);
            close(dir);
            after[i] = library_now(L);
            check_link_kept(L);
            if (i == 0) check_update_run(runs[0], x, L);
        }
        check_same(runs[0], runs[1], "workers changed an update");
        check(gathering.errors.size() <= runs[0].errors.size() &&
                  std::equal(gathering.errors.begin(), gathering.errors.end(), runs[0].errors.begin()),
              "the gathering alone raised other errors than the add");
        check(after[0] == after[1], "workers changed an updated library");
        check_added(L, x);
        // Nothing is left beside the library: no temporary file.
        only_known(k, L.root, {"box", "out", "outside", "lib.vnd", "real.vnd", "fd.bin", "names.list"});
        std::vector<std::string> box = {"lib.vnd", "add.list", ".hidden", "sub", "new0.bin", "new1.bin", "new2.bin",
                                        "new3.bin", "NEW0.BIN", "NEW1.BIN", "NEW2.BIN", "NEW3.BIN", ";semi.bin", "a\"b.bin"};
        box.insert(box.end(), std::begin(kLongNames), std::end(kLongNames));
        box.insert(box.end(), std::begin(kLongUtf8Names), std::end(kLongUtf8Names));
        only_known(k, L.box, box, &lib.walk);
    }
    return 0;
}
