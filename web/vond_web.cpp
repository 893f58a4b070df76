// The page's entry into the core: each call runs one operation of the
// library manager or the file functions on files in the browser's memory
// file system, and tells the page what it finds member by member through the
// functions the page's worker defines (see worker.js).  No format of its own:
// every walk, check and text is the core's.
#include <emscripten.h>
#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "include/vondapi.h"
#include "io/file_run.h"
#include "library/vond.h"
#include "platform/cp437.h"
#include "platform/dirsearch.h"
#include "platform/file.h"

// What the worker receives.  Strings are UTF-8 and live for the call only;
// a member's count is the length of a run of headers of zeros, else 0; its
// path the file an update read it from ("dir/name"), else "".
// clang-format off
EM_JS(void, vw_on_member, (const char* name, int size, int packed, int method, int date, int time,
                           const char* outcome, int damaged, const char* reason, double offset, int count,
                           const char* path), {
    self.vondMember(UTF8ToString(name), size, packed, String.fromCharCode(method), date, time,
                    UTF8ToString(outcome), damaged, UTF8ToString(reason), offset, count, UTF8ToString(path));
});
EM_JS(void, vw_on_error, (const char* subject, const char* name, const char* cause), {
    self.vondError(UTF8ToString(subject), UTF8ToString(name), UTF8ToString(cause));
});
EM_JS(void, vw_on_recovered, (const char* name, const char* written_as, const char* state, double had, int size,
                              double offset, int by_scan, const char* cause), {
    self.vondRecovered(UTF8ToString(name), UTF8ToString(written_as), UTF8ToString(state), had, size, offset, by_scan,
                       UTF8ToString(cause));
});
EM_JS(void, vw_on_lost, (double from, double to), { self.vondLost(from, to); });
EM_JS(void, vw_on_progress, (double done, double total), { self.vondProgress(done, total); });
// clang-format on

namespace vond::web {

namespace {

// The cause of an error as the tool names it: the system's, else the
// damage the walk found, else the library manager's message.
const char* cause_of(const LibErrorInfo& e) {
    if (e.error) return platform::error_text(e.error);
    if (e.verdict != Verdict::kGood) return verdict_text(e.verdict);
    return e.message;
}

// Whom an error concerns, for the page: the library (or the file opened),
// one of its members, or anything else given.
const char* subject_name(Subject s) {
    switch (s) {
        case Subject::kLibrary: return "library";
        case Subject::kMember: return "member";
        default: return "other";
    }
}

void report_error(const LibErrorInfo& e) {
    std::string name;
    if (e.name) name = e.subject == Subject::kMember ? platform::utf8_from_cp437(e.name) : e.name;
    vw_on_error(subject_name(e.subject), name.c_str(), cause_of(e));
}

// The reason a member failed, as the tool's test gives it.
const char* reason_of(const MemberReport& r) {
    if (r.verdict != Verdict::kGood) return verdict_text(r.verdict);
    if (r.error) return platform::error_text(r.error);
    return "";
}

void report_member(const MemberReport& r) {
    const std::string name = platform::utf8_from_cp437(r.name);
    vw_on_member(name.c_str(), r.size, r.packed_size, static_cast<unsigned char>(r.method), r.date, r.time,
                 outcome_name(r.outcome), r.verdict != Verdict::kGood ? 1 : 0, reason_of(r), static_cast<double>(r.offset),
                 r.verdict == Verdict::kZeroRun ? static_cast<int>(r.count) : 0, r.path ? r.path : "");
}

// The options of the tool's library commands: names as patterns, UTF-8 on
// disk, every member reported, errors to the page.
struct Call {
    LibProgress progress;
    LibOptions options;
    platform::Fd dir;

    explicit Call(const char* directory = nullptr) {
        options.match = Match::kDos;
        options.utf8_names = true;
        options.literal_names = true;
        // A new library is whole or nothing, as the tool's: every error fails
        // the update but the notices (a name that matches nothing, a file
        // that is no member's name, one that changed while it was read).
        options.fails_command = [](const LibErrorInfo& e) {
            return e.number != kErrNoMatch && e.number != kErrSkipped && e.number != kWarnChanged;
        };
        options.on_error = report_error;
        options.progress = &progress;
        options.report = [this](const MemberReport& r) {
            report_member(r);
            vw_on_progress(static_cast<double>(progress.done.load()), static_cast<double>(progress.total.load()));
        };
        if (directory && *directory) {
            dir = platform::Fd(platform::open_directory(AT_FDCWD, directory));
            options.dir_fd = dir ? dir.get() : -1;
        }
    }
};

std::vector<std::string> selection(const char* name) {
    return {name && *name ? std::string(name) : std::string("*")};
}

}  // namespace

}  // namespace vond::web

using vond::web::Call;
using vond::web::selection;

extern "C" {

// What a file is, by its first bytes: 2 a library, 1 a compressed file, 0
// neither, or a negative code of platform/file.h when it can't be read.
EMSCRIPTEN_KEEPALIVE int vw_kind(const char* path) {
    vond::platform::Fd fd(vond::platform::open_regular(AT_FDCWD, path, O_RDONLY));
    if (!fd) return fd.get();
    uint8_t head[vond::kLibHeaderSize];
    const int64_t got = vond::platform::read_full(fd.get(), head, sizeof head);
    if (got < 0) return static_cast<int>(got);
    if (got >= VOND_SIG_LEN && std::memcmp(head, VOND_SIG, VOND_SIG_LEN) == 0) return 1;
    if (got == vond::kLibHeaderSize && vond::lib_signature_ok(vond::decode_lib_header(head))) return 2;
    return 0;
}

// Every member as the walk sees it.  @return lib_list's result.
EMSCRIPTEN_KEEPALIVE int vw_list(const char* lib) {
    Call call;
    return vond::lib_list(lib, selection(nullptr), call.options).result;
}

// Every member read to its end.  @return lib_test's result.
EMSCRIPTEN_KEEPALIVE int vw_test(const char* lib) {
    Call call;
    return vond::lib_test(lib, selection(nullptr), call.options).result;
}

// The member `name` (a pattern; empty: all of them) into `dir` (made when
// missing), each as a file under its UTF-8 name.  @return lib_extract's
// result, or a negative code of platform/file.h when `dir` can't be made.
EMSCRIPTEN_KEEPALIVE int vw_extract(const char* lib, const char* name, const char* dir) {
    if (const int rc = vond::platform::make_directories(dir, 0755); rc < 0) return rc;
    Call call(dir);
    return vond::lib_extract(lib, selection(name), call.options).result;
}

// Adds to the library at `lib` (made when missing) the files of `dir` that
// `names` lists, one a line, as `vond add LIB NAME...` does (`short_names`:
// as `vond add --short-names`).  @return lib_add's result.
EMSCRIPTEN_KEEPALIVE int vw_add(const char* lib, const char* dir, const char* names, int short_names) {
    Call call(dir);
    call.options.short_names = short_names != 0;
    std::vector<std::string> args;
    for (std::string_view rest(names); !rest.empty();) {
        const std::size_t nl = rest.find('\n');
        args.emplace_back(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    return vond::lib_add(lib, args, call.options).result;
}

// What vw_add makes of a file's UTF-8 `name`: 2 a member of that name (code
// page 437 holds it and it is a plain 8.3 name), 1 a member under a short
// name when short names are asked for, 0 nothing: a name that would be taken
// for a pattern or a list ("*", "?", a leading "@") is not passed on.
EMSCRIPTEN_KEEPALIVE int vw_member_name_ok(const char* name) {
    if (*name == '@' || vond::platform::has_wildcards(name)) return 0;
    std::string cp437;
    return vond::platform::cp437_from_utf8(name, cp437) && vond::is_member_name(cp437.c_str()) ? 2 : 1;
}

// What a damaged library still holds, into `dir`.  @return lib_recover's
// result.
EMSCRIPTEN_KEEPALIVE int vw_recover(const char* lib, const char* dir) {
    vond::RecoverOptions o;
    o.directory = dir;
    o.utf8_names = true;
    o.on_error = vond::web::report_error;
    o.report = [](const vond::RecoveredMember& r) {
        const std::string name = vond::platform::utf8_from_cp437(r.name);
        const std::string as = r.written_as ? vond::platform::utf8_from_cp437(r.written_as) : "";
        vw_on_recovered(name.c_str(), as.c_str(), vond::recovery_name(r.state),
                        static_cast<double>(r.had), r.size, static_cast<double>(r.offset), r.found_by_scan ? 1 : 0,
                        r.error ? vond::platform::error_text(r.error) : "");
    };
    o.lost = [](const vond::LostRange& l) { vw_on_lost(static_cast<double>(l.from), static_cast<double>(l.to)); };
    return vond::lib_recover(lib, o).result;
}

// The file functions: results as CompressFile and ExpandFile give them.
EMSCRIPTEN_KEEPALIVE int vw_compress(const char* in, const char* out) { return vond::compress_file(in, out); }
EMSCRIPTEN_KEEPALIVE int vw_expand(const char* in, const char* out) { return vond::expand_file(in, out); }

// A compressed file's test as the tool does it: the file run into the null
// device.  @return its size, or -1 when it fails (the reason goes to the
// page as an error of the file).  *trailing receives the bytes after its
// stream.
EMSCRIPTEN_KEEPALIVE int vw_test_compressed(const char* path, double* trailing) {
    *trailing = 0;
    vond::platform::FileInfo info;
    vond::platform::Fd in_fd(vond::platform::open_regular(AT_FDCWD, path, O_RDONLY, &info));
    vond::platform::Fd null_fd(vond::platform::open_null_sink());
    if (!in_fd || !null_fd) {
        vw_on_error("library", "", vond::platform::error_text(!in_fd ? in_fd.get() : null_fd.get()));
        return -1;
    }
    const vond::FileOutcome o = vond::run_file(vond::FileWay::kExpand, in_fd.get(), &info, null_fd.get());
    if (!o.whole()) {
        vw_on_error("library", "", vond::outcome_text(vond::FileWay::kExpand, o));
        return -1;
    }
    *trailing = static_cast<double>(o.trailing);
    return static_cast<int>(o.written);
}

// The text of a negative code of platform/file.h.
EMSCRIPTEN_KEEPALIVE const char* vw_error_text(int err) { return vond::platform::error_text(err); }

}  // extern "C"

int main() { return 0; }
