// The module's library operations: options, selection and the checks
// after each call.
#include "python/src/library_calls.h"

#include <fcntl.h>

#include <cerrno>
#include <unordered_set>

#include "include/vondapi.h"
#include "platform/cp437.h"
#include "platform/fd.h"
#include "platform/file.h"
#include "python/src/failures.h"

namespace vond::py {

namespace {

// Runs the library operations by handing the core a set of options and turning its reports into
// exceptions. Each operation starts from base_options, whose hook writes into a Failures object
// that must outlive the core call, then adds its own selection and checks the result afterwards.
// HeldLibrary keeps one library open between calls: listing, testing and extracting use its own
// descriptor, while single reads borrow spare ones kept under mutex_. Adding and deleting go by
// the library's path instead.
LibOptions base_options(Failures& failures, int workers) {
    LibOptions o;
    o.on_error = failures.hook();
    o.workers = workers > 0 ? workers : 1;
    // A call that raises leaves every library as it was.
    o.fails_command = [](const LibErrorInfo& e) { return raises(e.number, e.error); };
    return o;
}

// A name the caller gave that selected nothing fails the call even where
// the core goes on with the others.
void throw_unmatched(const Failures& failures) {
    for (const Failure& f : failures.list)
        if (f.number == kErrNoMatch) throw NoMember(shown_name(f.name));
}

bool has_capitals(const std::string& s) {
    for (char c : s)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

}  // namespace

std::string stored_name(const std::string& utf8) {
    std::string stored;
    // A name that code page 437 can't spell can't be stored in a library either, so it is reported
    // as a missing member.
    if (!platform::cp437_from_utf8(utf8, stored)) throw NoMember(utf8);
    return stored;
}

Match selection_for(const std::vector<std::string>& stored) {
    // One capital decides for the whole list: {"a.txt", "B.TXT"} is matched as kDos throughout,
    // {"a.txt"} as kExact. An empty list gives kExact.
    for (const std::string& s : stored)
        if (has_capitals(s)) return Match::kDos;
    return Match::kExact;
}

// ------------------------------------------------------------ HeldLibrary --

HeldLibrary::HeldLibrary(const std::string& path) : path_(path) {
    platform::FileInfo info;
    fd_ = platform::Fd(platform::open_regular(AT_FDCWD, path.c_str(), O_RDONLY, &info));
    if (!fd_) throw OsFailure(fd_.release(), path, true);
    // The size is taken once, at opening; read() passes this value to the core each time.
    size_ = info.size;
}

void HeldLibrary::check_open() const {
    if (!fd_) throw BadName("I/O operation on a closed library");
}

std::vector<MemberRecord> HeldLibrary::list() const {
    check_open();
    Failures failures;
    LibOptions o = base_options(failures, 1);
    o.match = Match::kDos;
    o.lib_fd = fd_.get();
    std::vector<MemberRecord> members;
    o.report = [&](const MemberReport& r) {
        // A zero run is reported like a member but is none, so it stays out of the list.
        if (r.verdict == Verdict::kZeroRun) return;
        members.push_back({r.name, r.size, r.packed_size, r.method, r.date, r.time, r.offset, r.verdict});
    };
    const LibResult r = lib_list(path_.c_str(), {"*"}, o);
    // Damage after the last member is no member: the listing stands, and the
    // test tells it.
    if (r.result < 0) throw_if_failed(failures, path_, true, "listing");
    return members;
}

platform::Fd HeldLibrary::take() const {
    std::lock_guard lock(mutex_);
    // Checked under the lock, so that close() can't empty the object between the check and the use
    // of fd_.
    check_open();
    if (!spare_.empty()) {
        // A spare is moved out of the list while in use, so two reads at once never share a
        // descriptor. The list grows only to the number borrowed at the same time.
        platform::Fd fd = std::move(spare_.back());
        spare_.pop_back();
        return fd;
    }
    platform::Fd fd(platform::reopen_read(fd_.get()));
    if (!fd) throw OsFailure(fd.release(), path_, true);
    return fd;
}

void HeldLibrary::give_back(platform::Fd fd) const {
    std::lock_guard lock(mutex_);
    // After close() nothing is kept: the descriptor goes with the parameter instead of entering a
    // list that no one would clear.
    if (fd_) spare_.push_back(std::move(fd));
}

platform::Fd HeldLibrary::descriptor() const { return take(); }

void HeldLibrary::read(int64_t offset, int32_t size, uint8_t* dst) const {
    Failures failures;
    LibOptions o = base_options(failures, 1);
    bool listed = false;
    o.report = [&](const MemberReport& r) {
        // The caller's offset and size are only claims; the member counts as found when the core
        // reports extracting one with exactly these two values.
        if (r.outcome == Outcome::kExtracted) listed = r.offset == offset && r.size == size;
    };
    platform::Fd fd = take();
    std::size_t written = 0;
    const LibResult r = lib_extract_at_to_memory(path_.c_str(), fd.get(), size_, offset, dst,
                                                 static_cast<std::size_t>(size), written, o);
    // Given back before the result is checked, so that a failed read keeps its descriptor for the
    // next one.
    give_back(std::move(fd));
    if (r.result != 0) throw_if_failed(failures, path_, true, "extraction");
    if (!listed || written != static_cast<std::size_t>(size))
        throw BadLibrary(path_ + ": no member of " + std::to_string(size) + " bytes at offset " + std::to_string(offset));
}

void HeldLibrary::close() {
    // Waits for a take() or give_back() under way, but not for a read: one that already borrowed
    // its descriptor goes on with it.
    std::lock_guard lock(mutex_);
    spare_.clear();
    (void)fd_.close();
}

std::optional<std::string> test_library(const HeldLibrary& held, int workers) {
    const std::string& lib = held.path();
    Failures failures;
    LibOptions o = base_options(failures, workers);
    held.check_open();
    o.lib_fd = held.fd();
    o.match = Match::kDos;
    std::optional<MemberReport> first;
    std::string first_name;
    o.report = [&](const MemberReport& r) {
        // Only the first failed member is kept, with its name in a string of its own for use after
        // the core returns.
        if (r.outcome == Outcome::kFailed && !first) {
            first = r;
            first_name = r.name;
        }
    };
    const LibResult r = lib_test(lib.c_str(), {"*"}, o);
    if (first) {
        // The order matters: a read error or a zero run is thrown, and only real damage to a
        // member is returned as that member's name.
        if (first->error != 0) throw OsFailure(first->error, lib, true);     // reading, not the member
        if (first->verdict == Verdict::kZeroRun)
            throw BadLibrary(lib + ": " + verdict_text(Verdict::kZeroRun));
        return shown_name(first_name);
    }
    // Reached when the test failed without a failed member to name; the recorded errors then
    // choose the exception.
    if (r.result != 0) throw_if_failed(failures, lib, true, "test");
    return std::nullopt;
}

void extract_members(const HeldLibrary& held, const std::vector<std::string>& stored, const std::string& dir,
                     bool overwrite, int workers) {
    const std::string& lib = held.path();
    Failures failures;
    LibOptions o = base_options(failures, workers);
    held.check_open();
    o.lib_fd = held.fd();
    platform::Fd dir_fd(platform::open_directory(AT_FDCWD, dir.c_str()));
    if (!dir_fd) throw OsFailure(dir_fd.release(), dir, true);
    o.dir_fd = dir_fd.get();
    o.overwrite = overwrite ? Overwrite::kReplace : Overwrite::kSkip;
    // Files are named in UTF-8, members in code page 437: the core maps the
    // names given and the files it writes, one mapping both ways.
    o.utf8_names = true;
    std::vector<std::string> names;
    // Turned back into UTF-8 because utf8_names makes the core expect it, and a stored name with
    // accents would otherwise match nothing.
    for (const std::string& name : stored) names.push_back(platform::utf8_from_cp437(name));
    // No names means the whole library, not an empty selection.
    if (names.empty()) {
        names = {"*"};
        o.match = Match::kDos;
    } else {
        o.match = selection_for(names);
    }
    std::optional<std::string> exists, twice;
    std::unordered_set<std::string> done;
    o.report = [&](const MemberReport& r) {
        // Other outcomes put no file at the name, so they must not count towards a name seen
        // twice.
        if (r.outcome != Outcome::kExists && r.outcome != Outcome::kExtracted) return;
        // A name that stands twice: the first member is kept (or, replacing,
        // the last wins), and the call fails all the same.
        if (!done.insert(r.name).second) {
            // Noted and not thrown, so that the core goes on with the other members; the checks
            // after the call raise it.
            if (!twice) twice = shown_name(r.name);
        } else if (r.outcome == Outcome::kExists && !exists) {
            exists = shown_name(r.name);
        }
    };
    const LibResult r = lib_extract(lib.c_str(), names, o);
    // Damage after the last member fails a test, not an extraction that
    // wrote every member it selected.
    if (r.result != 0 || r.gathered <= 0) throw_if_failed(failures, lib, true, "extraction");
    // These checks run once the files are written, so a call that raises here leaves what it
    // extracted in the directory. An unmatched name comes before a duplicate, and that before a
    // file that stood there already.
    throw_unmatched(failures);
    if (twice) throw BadLibrary(lib + ": " + *twice + ": " + verdict_text(Verdict::kDuplicate));
    if (exists) throw Exists(dir + "/" + *exists);
}

void add_files(const std::string& lib, const std::vector<std::string>& args, int workers) {
    Failures failures;
    LibOptions o = base_options(failures, workers);
    // Files are named in UTF-8, members in code page 437.
    o.utf8_names = true;
    const LibResult r = lib_add(lib.c_str(), args, o);
    // A good result returns before the list is looked at, so notices alone raise nothing.
    if (r.result == 0 && r.gathered > 0) return;
    // The errors recorded come first as they say more; only a call that gathered nothing and
    // explained nothing is told that no files were named.
    throw_first(failures, lib, true);
    if (r.gathered <= 0) throw BadName("no files named");
    throw_if_failed(failures, lib, true, "update", true);
}

void delete_members(const std::string& lib, const std::vector<std::string>& stored) {
    Failures failures;
    LibOptions o = base_options(failures, 1);
    o.match = selection_for(stored);
    const LibResult r = lib_delete(lib.c_str(), stored, o);
    // A result of 0 with nothing gathered is a failure too: the names selected no member.
    if (r.result != 0 || r.gathered <= 0) throw_if_failed(failures, lib, true, "update");
    throw_unmatched(failures);
}

}  // namespace vond::py
