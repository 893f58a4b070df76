// Arbitrary bytes as a damaged library: recovery into an empty directory
// and into a new library must end, read no more than a few times the file
// (the walk's work counter), write nothing outside the directory and no
// file larger than a member's size (a stream that goes on past it: none),
// give a report whose members and lost
// ranges tile the file, and write a new library that tests sound and holds
// exactly the members that came whole, byte for byte as their files.
// Workers (every member made ahead, every check into a file kept) give the
// same report and the same files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/lib_model.h"
#include "include/vondapi.h"
#include "library/vond.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

using vond::fuzz::work_dir;
using vond::test::names_in;
using vond::test::read_text;

// A failed check stops the run as a sanitizer's finding does.
void check(bool ok, const char* what) { vond::fuzz::check(ok, "recover_fuzzer", what); }

struct Seen {
    std::string name, as;
    vond::Recovery state;
    int32_t size;
    int64_t had, offset, end;
    int error;

    // The one member recovery refuses: a stream that goes on past its size,
    // which extraction refuses too.
    bool past_size() const { return state == vond::Recovery::kFailed && error == -EFBIG; }
};

// Whether the run failed for that alone.
bool only_past_size(const std::vector<Seen>& members) {
    bool any = false;
    for (const Seen& m : members) {
        if (m.state == vond::Recovery::kFailed && !m.past_size()) return false;
        any = any || m.past_size();
    }
    return any;
}

struct Run {
    vond::RecoverResult result;
    std::vector<Seen> members;
    std::vector<std::pair<int64_t, int64_t>> lost;
};

Run recover(const std::string& lib, vond::RecoverOptions o) {
    Run run;
    o.report = [&](const vond::RecoveredMember& r) {
        run.members.push_back(
            {r.name, r.written_as ? r.written_as : "", r.state, r.size, r.had, r.offset, r.end, r.error});
    };
    o.lost = [&](const vond::LostRange& l) { run.lost.emplace_back(l.from, l.to); };
    o.on_error = [](const vond::LibErrorInfo& e) {
        check(e.number >= 0 && e.number <= 10 && e.message && *e.message, "error outside the table");
    };
    run.result = vond::lib_recover(lib.c_str(), o);
    return run;
}

// The members and lost ranges, in file order, cover the file from the end
// of its library header (or its start) to its end, each byte once.
void check_tiling(const Run& run, int64_t size) {
    int64_t at = run.result.library_header ? vond::kLibHeaderSize : 0;
    std::size_t lost = 0;
    for (const Seen& m : run.members) {
        if (lost < run.lost.size() && run.lost[lost].first == at) at = run.lost[lost++].second;
        check(m.offset == at && m.end >= m.offset + vond::kModuleHeaderSize, "a member not where the last ended");
        at = m.end;
    }
    if (lost < run.lost.size() && run.lost[lost].first == at) at = run.lost[lost++].second;
    check(lost == run.lost.size() && at == size, "members and lost ranges do not tile the file");
    for (const auto& [from, to] : run.lost) check(from < to, "an empty lost range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string root = work_dir();
    const std::string box = root + "/box", out = box + "/out", lib = root + "/lib.vnd";
    std::error_code ec;
    fs::remove_all(box, ec);
    fs::create_directories(box);
    vond::test::write_file(lib, data, size);
    const auto length = static_cast<int64_t>(size);

    vond::RecoverOptions into_files;
    into_files.directory = out;
    const Run files = recover(lib, into_files);
    check(files.result.result == 0 || only_past_size(files.members), "recovery into files failed");
    // A scan, the checks' allowance and the check that crossed it, headers,
    // and the members' data read at most twice.
    check(files.result.bytes_read <= 8 * length + (int64_t{2} << 20), "more than linear work");
    check_tiling(files, length);
    check(names_in(root) == std::vector<std::string>{"box", "lib.vnd"} &&
              names_in(box) == std::vector<std::string>{"out"},
          "a file outside the directory");
    std::vector<std::string> written;
    int32_t whole = 0, partial = 0;
    for (const Seen& m : files.members) {
        if (m.past_size()) {
            check(m.as.empty(), "a stream past its size written");
            continue;
        }
        check(m.state != vond::Recovery::kFailed && !m.as.empty(), "a member not written");
        check(vond::fuzz::is_plain_name(m.name), "not a member name");
        const bool part = m.state == vond::Recovery::kPartial;
        (part ? partial : whole)++;
        const std::string stem = part ? m.as.substr(0, m.as.size() - 8) : m.as;
        check(!part || m.as.ends_with(".partial"), "a part not marked");
        check(vond::fuzz::is_plain_name(stem), "written under a name no member could have");
        struct stat st;
        check(lstat((out + "/" + m.as).c_str(), &st) == 0 && S_ISREG(st.st_mode), "not a file");
        check(st.st_size == m.had && m.had <= m.size, "a file of another size than reported");
        check(part || m.had == m.size, "a whole member short of its size");
        written.push_back(m.as);
    }
    std::sort(written.begin(), written.end());
    check(std::adjacent_find(written.begin(), written.end()) == written.end(), "a name reported twice");
    check(names_in(out) == written, "files that no report names");
    check(files.result.whole == whole && files.result.partial == partial, "totals");

    const std::string out_w = box + "/workers";
    vond::RecoverOptions with_workers = into_files;
    with_workers.directory = out_w;
    with_workers.workers = 2;
    with_workers.worker_min_size = 0;
    const Run ahead = recover(lib, with_workers);
    check(ahead.result.result == files.result.result && ahead.lost == files.lost && ahead.members.size() == files.members.size(),
          "workers changed the walk");
    for (std::size_t i = 0; i < files.members.size(); ++i) {
        const Seen &a = ahead.members[i], &f = files.members[i];
        check(a.as == f.as && a.state == f.state && a.had == f.had && a.end == f.end, "workers changed a member");
        if (!f.past_size()) check(read_text(out_w + "/" + a.as) == read_text(out + "/" + f.as), "workers changed a file");
    }
    check(names_in(out_w) == written, "workers left other files");
    fs::remove_all(out_w, ec);

    // The same walk into a new library: the whole members, under the names
    // their files got, and a library that tests sound.
    const std::string before = read_text(lib);
    vond::RecoverOptions into_library;
    into_library.library = box + "/new.vnd";
    const Run library = recover(lib, into_library);
    check(library.result.result == files.result.result, "recovery into a library failed");
    check(read_text(lib) == before, "recovery changed the library");
    check(library.lost == files.lost && library.members.size() == files.members.size(), "another walk");
    std::vector<std::string> whole_names;
    for (std::size_t i = 0; i < files.members.size(); ++i) {
        const Seen &f = files.members[i], &l = library.members[i];
        check(f.state == l.state && f.had == l.had && f.offset == l.offset && f.end == l.end,
              "files and library disagree on a member");
        if (f.state == vond::Recovery::kWhole) {
            check(l.as == f.as, "another name in the library");
            whole_names.push_back(f.as);
        } else {
            check(l.as.empty(), "a part in the new library");
        }
    }
    std::vector<vond::tagModuleHeader> headers;
    const int32_t count = vond::lib_table_of_contents(into_library.library.c_str(), headers);
    check(count == static_cast<int32_t>(whole_names.size()), "the new library holds other members");
    for (std::size_t i = 0; i < headers.size(); ++i)
        check(vond::member_name(headers[i]) == whole_names[i], "the new library's members out of order");
    vond::LibOptions o;
    o.match = vond::Match::kDos;
    check(vond::lib_test(into_library.library.c_str(), {"*"}, o).result == 0, "the new library does not test sound");
    const std::string again = box + "/again";
    fs::create_directories(again);
    o.dir_fd = open(again.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(o.dir_fd >= 0, "open again");
    check(vond::lib_extract(into_library.library.c_str(), {"*"}, o).result == 0, "the new library does not extract");
    close(o.dir_fd);
    for (const std::string& name : whole_names)
        check(read_text(again + "/" + name) == read_text(out + "/" + name), "the library's member differs from its file");
    return 0;
}
