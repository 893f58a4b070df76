// Recovery against the truth: a library of members this target chooses,
// damaged in the ways the input chooses (cut short, a range overwritten,
// junk inserted, a header zeroed, a header copied elsewhere), recovered into
// files.  Every member whose header and data the damage did not touch comes
// back whole, under its name (or a numbered one, where a copy of its header
// came first), byte for byte; every member reported whole has a header in
// the damaged file at the offset reported, with the name and size reported,
// and its file holds what that header's data gives: nothing is invented.
//
//
// Names: a member's file takes the first of its name and its numbered names
// ("a.txt", "a~1.txt", ...) that nothing has yet, files that were there
// before included; no free one is passed over, and a member that finds a
// hundred taken fails.  In a new library the names are given in the same
// way among its members.
//
// The same recovery, into files or into a new library, once more with one
// system call failing at a chosen use (platform/faults.h): the run that
// failed said so through its error hook; no temporary remains and no new
// library unless the run succeeded; every file under a final name holds
// what the run without the fault wrote for the same member; every member
// but the ones the fault reached comes out as in that run.
//
// Input: a byte for the member count (bits 0-2) and the ways (bits 3-7:
// into a new library, with workers, candidates checked into files, a
// fault, names taken before and the folder given as a descriptor); per
// member a byte of method and length; a byte for the count of damages and
// the names' scheme; damages of six bytes each (kind, offset, length,
// value); with names taken, a byte for how many; with a fault, three bytes
// (the call, its use, the errno and named temporaries); the rest of the
// input is the members' text, taken in turn.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/lib_model.h"
#include "library/vond.h"
#include "platform/faults.h"
#include "platform/output.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
namespace faults = vond::platform::faults;
using vond::fuzz::Bytes;
using Files = std::map<std::string, Bytes>;

void check(bool ok, const char* what) { vond::fuzz::check(ok, "recover_truth_fuzzer", what); }

struct Member {
    std::string name;
    Bytes content;
    std::size_t at = 0, end = 0;      // its header's offset and the end of its data, in the sound library
    bool touched = false;
    std::size_t shifted = 0;          // bytes inserted before its header
};

enum Kind : uint8_t { kCut, kOverwrite, kInsert, kZeroHeader, kCopyHeader, kKinds };

// Bytes of the input taken in turn, round and round, with no zero among
// them: a header's name holds a zero, so no run of a member's own bytes can
// pass for a header, and where a member is lost to one that recovery found
// instead, it is one the damage or the members' borders made.
struct Text {
    const uint8_t* p;
    std::size_t n, at = 0;
    Bytes take(std::size_t len) {
        Bytes out;
        for (std::size_t i = 0; i < len; ++i) {
            const uint8_t b = n ? p[at++ % n] : static_cast<uint8_t>('a' + i % 7);
            out.push_back(b ? b : 1);
        }
        return out;
    }
};

struct Found {
    std::string name, as;
    vond::Recovery state;
    int32_t size;
    int64_t had, offset, end;
    int error;
};

enum Way : uint8_t { kIntoLibrary = 0x08, kWorkers = 0x10, kChecksToFiles = 0x20, kFault = 0x40, kTaken = 0x80 };

constexpr int kErrors[] = {EIO, ENOSPC, EMFILE, ENOMEM, EACCES, EFBIG, EPERM, EAGAIN};
constexpr int kErrorCount = sizeof(kErrors) / sizeof(kErrors[0]);

// Member i's name in a scheme: its own; one for all; names that are the
// numbered names of others; names whose base is cut to be numbered.
std::string name_in_scheme(std::size_t scheme, std::size_t i) {
    static const char* const kNumbered[] = {"a.txt", "a~1.txt", "a.txt", "a~2.txt"};
    static const char* const kLong[] = {"longname.txt", "longna~1.txt", "longname.txt", "longname"};
    switch (scheme) {
    case 1: return "same.dat";
    case 2: return kNumbered[i % 4];
    case 3: return kLong[i % 4];
    default: return "m" + std::to_string(i) + ".dat";
    }
}

// The n-th other name of a member name: "~n" at the end of its base, which
// is cut to keep it within eight characters.
std::string numbered(const std::string& name, int n) {
    if (n == 0) return name;
    const std::size_t dot = name.find('.');
    const std::string tag = "~" + std::to_string(n);
    std::string base = name.substr(0, dot);
    base.resize(std::min(base.size(), 8 - tag.size()));
    return base + tag + (dot == std::string::npos ? "" : name.substr(dot));
}

// The names given so far, and how far each name's numbers have been tried.
// After a member that failed, the numbers it tried are not known: at least
// up to the one it stopped at (its file could not be made), at most past
// every taken one from there (its file could not be named): both are kept.
struct Names {
    std::set<std::string> taken;
    std::map<std::string, std::pair<int, int>> tries;   // by name and suffix: the least and the most
    int limit;

    std::pair<int, int>& of(const std::string& name, const std::string& suffix) { return tries[name + '\0' + suffix]; }
    // The first number from `from` on whose name is free, within `most` tries; -1 when none.
    int free_from(const std::string& name, const std::string& suffix, int from, int most) const {
        for (int n = from; n < from + most; ++n)
            if (!taken.count(numbered(name, n) + suffix)) return n;
        return -1;
    }
    // The name the next copy of `name` gets: the first that is free; no free one is passed over.
    std::string next(const std::string& name, const std::string& suffix) {
        const int n = free_from(name, suffix, of(name, suffix).first, 1 << 20);
        return n < 0 ? std::string() : numbered(name, n) + suffix;
    }
    void give(const std::string& name, const std::string& suffix, const std::string& as) {
        const int n = free_from(name, suffix, of(name, suffix).first, 1 << 20) + 1;
        taken.insert(as);
        of(name, suffix) = {n, n};
    }
    // Whether a copy of `name` finds `limit` taken names in a row, from where the tries stand.
    bool all_taken(const std::string& name, const std::string& suffix) {
        auto& [lo, hi] = of(name, suffix);
        const bool from_lo = free_from(name, suffix, lo, limit) < 0, from_hi = free_from(name, suffix, hi, limit) < 0;
        if (from_lo || from_hi) {
            const int at = from_lo ? lo : hi;
            lo = hi = at + limit;
        }
        return from_lo || from_hi;
    }
    // A copy that failed: it may have tried every taken name up to the first free one.
    void failed(const std::string& name, const std::string& suffix) {
        auto& hi = of(name, suffix).second;
        hi = free_from(name, suffix, hi, 1 << 20);
    }
};

// `count` compressed candidates behind a byte of no header: each one's
// data is the signature and a stream that fills its table with literals
// (0xFF: no zero byte, no run of eight zero bits) in blocks of 255 bytes,
// and then, as a full table does, reads nearly any bits as codes: those of
// the candidates behind it, to the end of the region (each one's packed
// size), where it breaks off.  So each check reads on across many of the
// others, and the checks together cross their allowance.
Bytes nested_candidates(std::size_t count) {
    Bytes fill;
    uint64_t acc = 0;
    unsigned bits = 0, next_free = 258;
    auto put = [&](uint32_t code, unsigned width) {
        acc |= uint64_t{code} << bits;
        for (bits += width; bits >= 8; bits -= 8, acc >>= 8) fill.push_back(static_cast<uint8_t>(acc));
    };
    put(256, 9);
    for (bool first = true; next_free < 4096 || bits != 0; first = false) {
        unsigned width = 9;
        while (width < 12 && (1u << width) <= next_free) ++width;
        put(0xFF, width);
        if (!first && next_free < 4096) ++next_free;
    }
    constexpr std::size_t kLead = vond::fuzz::kHead + 7;        // the header, the signature, the code size
    const std::size_t framed = fill.size() + (fill.size() + 254) / 255, each = kLead + framed;
    Bytes region{0xEE};
    for (std::size_t i = 0; i < count; ++i) {
        vond::fuzz::Head h;
        h.type = 'L';
        h.packed = static_cast<int32_t>((count - i) * each - vond::fuzz::kHead);
        h.size = 0x7EEEEEEE;
        h.date = 0x2A43;
        h.time = 0x20A3;
        std::memcpy(h.name, "ABCDEFGH.XYZ", 12);
        const std::size_t at = region.size();
        region.resize(at + vond::fuzz::kHead);
        vond::fuzz::encode_head(h, region.data() + at);
        region.insert(region.end(), vond::fuzz::kDataSig, vond::fuzz::kDataSig + 6);
        region.push_back(8);
        for (std::size_t b = 0; b < fill.size(); b += 255) {
            const std::size_t n = std::min<std::size_t>(255, fill.size() - b);
            region.push_back(static_cast<uint8_t>(n));
            region.insert(region.end(), fill.begin() + static_cast<std::ptrdiff_t>(b), fill.begin() + static_cast<std::ptrdiff_t>(b + n));
        }
    }
    return region;
}

struct Setup {
    uint8_t ways = 0;
    std::string lib, box, out, library;     // the damaged file; the folder of what is made
    std::vector<std::string> before;        // names taken before, in the folder
    bool fault = false, named = false;
    faults::Call call = faults::Call::kRead;
    uint64_t nth = 1;
    int error = EIO;
};

struct Outcome {
    int result = 0;
    int errors = 0;
    bool checks_ran_out = false, fired = false;
    int64_t bytes_read = 0;
    std::vector<Found> found;
    Files files;                // the folder's files, those that were there before included;
                                // not its temporaries, which `box` holds and the names check
    Bytes library;              // the new library, when there is one
    bool has_library = false;
    std::vector<std::string> box;   // every name below the box
};

bool is_temporary(const std::string& path) { return fs::path(path).filename().string().rfind("vond.", 0) == 0; }

Outcome recover(const Setup& s, bool with_fault) {
    std::error_code ec;
    fs::remove_all(s.box, ec);
    fs::create_directories(s.box);
    Outcome out;
    vond::RecoverOptions o;
    int dir_fd = -1;
    if (s.ways & kIntoLibrary) {
        o.library = s.library;
    } else if (s.ways & kTaken) {
        // The folder there before, with files in it, given as a descriptor.
        fs::create_directories(s.out);
        for (const std::string& n : s.before) {
            const std::string was = "before " + n;
            vond::test::write_file(s.out + "/" + n, was.data(), was.size());
        }
        dir_fd = open(s.out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(dir_fd >= 0, "open the folder");
        o.dir_fd = dir_fd;
    } else {
        o.directory = s.out;
    }
    if (s.ways & kWorkers) o.workers = 2;
    if (s.ways & (kWorkers | kChecksToFiles)) o.worker_min_size = 0;
    o.report = [&](const vond::RecoveredMember& r) {
        out.found.push_back({r.name, r.written_as ? r.written_as : "", r.state, r.size, r.had, r.offset, r.end, r.error});
    };
    o.on_error = [&](const vond::LibErrorInfo&) { ++out.errors; };
    if (with_fault) {
        vond::platform::Output::allow_unnamed(!s.named);
        faults::arm(s.call, s.nth, s.error);
    }
    const vond::RecoverResult res = vond::lib_recover(s.lib.c_str(), o);
    if (with_fault) {
        out.fired = faults::fired();
        faults::disarm();
        vond::platform::Output::allow_unnamed(true);
    }
    if (dir_fd >= 0) close(dir_fd);
    out.result = res.result;
    out.checks_ran_out = res.checks_ran_out;
    out.bytes_read = res.bytes_read;
    for (auto it = fs::recursive_directory_iterator(s.box, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.box.push_back(fs::relative(it->path(), s.box).string());
    if (fs::is_directory(s.out, ec))
        for (const std::string& n : vond::test::names_in(s.out))
            if (!is_temporary(n)) out.files[n] = vond::test::read_file(s.out + "/" + n);
    out.has_library = fs::exists(s.library, ec);
    if (out.has_library) out.library = vond::test::read_file(s.library);
    return out;
}

// What recovery wrote for each member, by the name it was written as: its
// file, or its data in the new library.
Files written(const Setup& s, const Outcome& run) {
    if (!(s.ways & kIntoLibrary)) {
        Files w = run.files;
        for (const std::string& n : s.before) w.erase(n);
        std::erase_if(w, [](const auto& f) { return is_temporary(f.first); });
        return w;
    }
    Files w;
    if (!run.has_library) return w;
    const vond::fuzz::Walk walk = vond::fuzz::walk_library(run.library.data(), run.library.size());
    check(walk.library && walk.cut == 0 && walk.end == run.library.size(), "the new library is not sound");
    for (const vond::fuzz::Entry& e : walk.entries) {
        check(e.sound(), "a member of the new library is not sound");
        const vond::fuzz::MemberData md = vond::fuzz::member_data(run.library.data(), e);
        check(md.whole && !md.trailing, "a member of the new library is not whole");
        check(w.emplace(e.name, md.bytes).second, "a name twice in the new library");
    }
    return w;
}

// The names the run gave, held against the rule; and nothing else in the
// folder or the box but what the run reports and what was there before.
// `removal_failed`: the call that removes a temporary was made to fail, or
// the look that makes sure its name is still its own (a name that may be
// another's is not removed).
void check_names(const Setup& s, const Outcome& run, bool removal_failed = false) {
    const bool library = s.ways & kIntoLibrary;
    Names names{{s.before.begin(), s.before.end()}, {}, library ? 1 << 20 : 100};
    std::set<std::string> claimed;
    for (const Found& f : run.found)
        if (!f.as.empty()) claimed.insert(f.as);
    std::vector<std::string> given;
    for (const Found& f : run.found) {
        if (f.state == vond::Recovery::kFailed) {
            if (f.error == -EEXIST) {
                check(!library && (names.all_taken(f.name, "") || names.all_taken(f.name, ".partial")),
                      "a member failed for taken names while one was free");
                continue;
            }
            // Failed once its file had its name (a close that failed after
            // the link): the name is taken all the same.
            for (const char* suffix : {"", ".partial"}) {
                const std::string as = names.next(f.name, suffix);
                if (!as.empty() && !claimed.count(as) && run.files.count(as)) names.give(f.name, suffix, as);
                else names.failed(f.name, suffix);
            }
            continue;
        }
        if (library && f.state == vond::Recovery::kPartial) {
            check(f.as.empty(), "a part in the new library");
            continue;
        }
        const std::string suffix = f.state == vond::Recovery::kPartial ? ".partial" : "";
        const std::string as = names.next(f.name, suffix);
        check(!as.empty() && f.as == as, "a name passed over, or given twice");
        names.give(f.name, suffix, as);
        given.push_back(as);
    }
    const Files w = written(s, run);
    if (library) {
        std::vector<std::string> in_library;
        const vond::fuzz::Walk walk = vond::fuzz::walk_library(run.library.data(), run.library.size());
        for (const vond::fuzz::Entry& e : walk.entries) in_library.push_back(e.name);
        check(!run.has_library || in_library == given, "the new library holds other members");
    } else {
        for (const std::string& n : s.before) {
            const std::string was = "before " + n;
            check(run.files.count(n) && run.files.at(n) == Bytes(was.begin(), was.end()), "a file written over");
        }
        for (const auto& [n, bytes] : w)
            check(std::count(given.begin(), given.end(), n) == 1 || names.taken.count(n), "a file that no report names");
    }
    for (const std::string& n : run.box) check(removal_failed || !is_temporary(n), "a temporary file remains");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vond::fuzz::fuzz_initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::size_t count = 1 + data[0] % 8;
    Setup s;
    s.ways = data[0] & 0xF8;
    std::size_t pos = 1;
    std::vector<Member> members(count);
    std::vector<bool> stored(count);
    std::vector<std::size_t> lengths(count);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = pos < size ? data[pos++] : 0;
        stored[i] = b & 1;
        lengths[i] = static_cast<std::size_t>(b / 2) * 37;      // 0 to 4699 bytes
    }
    const uint8_t how = pos < size ? data[pos++] : 0;
    const std::size_t damages = how % 5u, scheme = how / 5u % 4u;
    const uint8_t* damage = data + pos;
    const std::size_t damage_bytes = std::min(size - pos, damages * 6);
    pos += damage_bytes;
    const std::size_t taken = s.ways & kTaken && pos < size ? data[pos++] : 0;
    if (s.ways & kFault && pos + 3 <= size) {
        s.fault = true;
        s.call = static_cast<faults::Call>(data[pos] % static_cast<int>(faults::Call::kCount));
        s.nth = 1 + data[pos + 1];
        s.error = kErrors[data[pos + 2] % kErrorCount];
        s.named = data[pos + 2] & 0x80;
        pos += 3;
    }
    Text text{data + pos, size - pos};
    // The sound library.
    Bytes lib = vond::fuzz::library_head();
    for (std::size_t i = 0; i < count; ++i) {
        Member& m = members[i];
        m.name = name_in_scheme(scheme, i);
        m.content = text.take(lengths[i]);
        // Compressed only where that is smaller, as every update chooses.
        Bytes body = vond::fuzz::compressed_file(m.content);
        if (stored[i] || body.size() >= m.content.size()) {
            stored[i] = true;
            body = m.content;
        }
        vond::fuzz::Head h;
        h.type = stored[i] ? 'S' : 'L';
        h.packed = static_cast<int32_t>(body.size());
        h.size = static_cast<int32_t>(m.content.size());
        h.date = 0x5A21;
        h.time = static_cast<uint16_t>(0x6000 + i);
        std::copy(m.name.begin(), m.name.end(), h.name);
        m.at = lib.size();
        lib.resize(lib.size() + vond::fuzz::kHead);
        vond::fuzz::encode_head(h, lib.data() + m.at);
        lib.insert(lib.end(), body.begin(), body.end());
        m.end = lib.size();
    }

    // The damage, each in terms of the sound library's offsets: inserted
    // bytes are kept apart and put in at the end, so that offsets stay
    // those of the sound file.
    std::vector<std::pair<std::size_t, Bytes>> inserts;
    std::size_t cut = lib.size();
    Bytes damaged = lib;
    for (std::size_t d = 0; d + 6 <= damage_bytes; d += 6) {
        const uint8_t* q = damage + d;
        const auto kind = static_cast<Kind>(q[0] % kKinds);
        const std::size_t at = (static_cast<std::size_t>(q[1]) | static_cast<std::size_t>(q[2]) << 8) % (lib.size() + 1);
        const std::size_t len = 1 + q[3] % 64 + (q[4] & 0x80 ? 1000u : 0u);
        const uint8_t value = q[5];
        const Member& target = members[q[4] % count];
        auto touch = [&](std::size_t from, std::size_t to) {   // [from, to) changed
            for (Member& m : members)
                if (from < m.end && m.at < to) m.touched = true;
        };
        switch (kind) {
        case kCut:
            cut = std::min(cut, std::max<std::size_t>(at, 1));
            touch(cut, lib.size());
            break;
        case kOverwrite: {
            const std::size_t to = std::min(at + len, lib.size());
            std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(at), damaged.begin() + static_cast<std::ptrdiff_t>(to), value);
            touch(at, to);
            break;
        }
        case kInsert:
        case kCopyHeader: {
            Bytes junk = kind == kInsert ? Bytes(len, value)
                                         : Bytes(lib.begin() + static_cast<std::ptrdiff_t>(target.at),
                                                 lib.begin() + static_cast<std::ptrdiff_t>(target.at + vond::fuzz::kHead));
            // Bytes put in strictly inside a member break it apart; at its
            // start or its end they only stand beside it.
            for (Member& m : members)
                if (m.at < at && at < m.end) m.touched = true;
            inserts.emplace_back(at, std::move(junk));
            break;
        }
        case kZeroHeader:
            std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(target.at),
                      damaged.begin() + static_cast<std::ptrdiff_t>(target.at + vond::fuzz::kHead), 0);
            touch(target.at, target.at + vond::fuzz::kHead);
            break;
        case kKinds: break;
        }
    }
    // Into a new library, the names-taken byte counts nested false
    // candidates put in behind the first member instead.
    const std::size_t nested = s.ways & kIntoLibrary ? taken % 64 : 0;
    if (nested) inserts.emplace_back(std::min(members[0].end, cut), nested_candidates(nested));
    damaged.resize(cut);
    // Inserted in offset order; at one offset in the order given.
    std::stable_sort(inserts.begin(), inserts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Bytes file;
    std::size_t from = 0;
    // Where a copy of a header landed, and how far the data it claims goes.
    std::vector<std::pair<std::size_t, std::size_t>> claims;
    for (const auto& [at, junk] : inserts) {
        if (at > damaged.size()) break;
        file.insert(file.end(), damaged.begin() + static_cast<std::ptrdiff_t>(from), damaged.begin() + static_cast<std::ptrdiff_t>(at));
        if (junk.size() == vond::fuzz::kHead) {
            const auto packed = static_cast<std::size_t>(std::max(vond::fuzz::decode_head(junk.data()).packed, 0));
            claims.emplace_back(file.size(), file.size() + vond::fuzz::kHead + packed);
        }
        file.insert(file.end(), junk.begin(), junk.end());
        for (Member& m : members)
            if (m.at >= at) m.shifted += junk.size();
        from = at;
    }
    file.insert(file.end(), damaged.begin() + static_cast<std::ptrdiff_t>(from), damaged.end());

    const std::string root = vond::fuzz::work_dir();
    s.lib = root + "/damaged.vnd";
    s.box = root + "/box";
    s.out = s.box + "/out";
    s.library = s.box + "/new.vnd";
    if (!(s.ways & kIntoLibrary))
        for (std::size_t n = 0; n < taken; ++n) s.before.push_back(numbered(members[0].name, static_cast<int>(n)));
    vond::test::write_file(s.lib, file);
    const Outcome clean = recover(s, false);
    check_names(s, clean);
    const std::vector<Found>& found = clean.found;
    const Files made = written(s, clean);
    auto made_for = [&](const Found& f) -> const Bytes& {
        const auto it = made.find(f.as);
        check(it != made.end(), "a member reported written that is not");
        return it->second;
    };
    // A member fails only for a stream that goes on past its size (a header
    // whose size the damage changed), which extraction refuses too, or for
    // a hundred names taken.
    check(clean.result == 0 || std::any_of(found.begin(), found.end(), [](const Found& f) { return f.state == vond::Recovery::kFailed; }),
          "recovery failed");
    for (const Found& f : found)
        check(f.state != vond::Recovery::kFailed || ((f.error == -EFBIG || f.error == -EEXIST) && f.as.empty()),
              "recovery failed");
    // Checks run out only past their allowance: twice the file and 1 MiB.
    check(!clean.checks_ran_out || clean.bytes_read >= 2 * static_cast<int64_t>(file.size()) + (int64_t{1} << 20),
          "checks ran out within their allowance");
    const bool library = s.ways & kIntoLibrary;

    for (const Member& m : members) {
        if (m.touched) continue;
        // A copy of a sound header is a member as plausible as the one it
        // was copied from: where the data it claims covers a member, the
        // bytes alone cannot tell which of the two is the library's.
        const std::size_t start = m.at + m.shifted, end = m.end + m.shifted;
        if (std::any_of(claims.begin(), claims.end(), [&](const auto& c) { return c.first < end && start < c.second; }))
            continue;
        const auto at = static_cast<int64_t>(start);
        const auto it = std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.offset == at; });
        if (it != found.end() && it->state == vond::Recovery::kFailed && it->error == -EEXIST) continue;
        // A compressed member that only a scan finds needs a check: none
        // is made once they ran out.
        if (it == found.end() && clean.checks_ran_out && !stored[static_cast<std::size_t>(&m - members.data())]) continue;
        if (it == found.end() || it->state != vond::Recovery::kWhole) {
            // Lost, or cut short, only where recovery took another member
            // across its bytes, one whose header stands in the file (checked
            // below): then the bytes held a second reading as good as this one.
            const bool crossed = std::any_of(found.begin(), found.end(), [&](const Found& f) {
                return f.offset != at && f.offset < static_cast<int64_t>(end) && at < f.end;
            });
            check(crossed, it == found.end() ? "an untouched member was not found" : "an untouched member did not come whole");
            continue;
        }
        check(it->name == m.name, "an untouched member under another name");
        check(made_for(*it) == m.content, "an untouched member's bytes differ");
    }
    for (const Found& f : found) {
        const auto at = static_cast<std::size_t>(f.offset);
        check(at + vond::fuzz::kHead <= file.size(), "a member reported where the file has no header");
        const vond::fuzz::Head h = vond::fuzz::decode_head(file.data() + at);
        const std::string name(reinterpret_cast<const char*>(h.name),
                               strnlen(reinterpret_cast<const char*>(h.name), vond::fuzz::kName));
        check(name == f.name && h.size == f.size, "a member whose header is not in the file");
        if (f.state != vond::Recovery::kWhole) continue;
        const Bytes& got = made_for(f);
        // The data as far as the file holds it: a compressed stream ends
        // itself, so one whose packed size was damaged can still be whole.
        const std::size_t packed = std::min(static_cast<std::size_t>(std::max(h.packed, 0)), file.size() - at - vond::fuzz::kHead);
        const Bytes body(file.begin() + static_cast<std::ptrdiff_t>(at + vond::fuzz::kHead),
                         file.begin() + static_cast<std::ptrdiff_t>(at + vond::fuzz::kHead + packed));
        if (h.type == 'S') {
            check(got == body, "a stored member's file is not its data");
        } else {
            vond::fuzz::Entry e;
            e.h = h;
            e.h.packed = static_cast<int32_t>(packed);
            e.at = at;
            check(packed >= 6, "a whole compressed member without its signature");
            const vond::fuzz::MemberData md = vond::fuzz::member_data(file.data(), e);
            check(md.bytes == got, "a compressed member's file is not what its data expands to");
        }
    }
    if (!s.fault) return 0;

    // Once more, the call failing.
    const Outcome hit = recover(s, true);
    if (!hit.fired) {
        check(hit.result == clean.result && hit.files == clean.files && hit.library == clean.library &&
                  hit.found.size() == clean.found.size(),
              "a fault that never fired changed the run");
        return 0;
    }
    check_names(s, hit, s.call == faults::Call::kUnlink || s.call == faults::Call::kStat);
    check(hit.result != 0 || (hit.files == clean.files && hit.library == clean.library) || hit.errors > clean.errors,
          "a run that lost output and said nothing");
    check(hit.result == 0 || hit.errors > 0, "a run that failed without an error");
    // Whole or nothing: a new library only as the run without the fault made it.
    check(!hit.has_library || (clean.has_library && hit.library == clean.library), "a new library half-written");
    check(!library || hit.has_library || hit.result != 0, "no new library, and no failure");
    // The members as the run without the fault found them, up to where the
    // walk was stopped; a member reached by the fault failed.
    check(hit.found.size() <= found.size(), "a fault found more members");
    check(hit.found.size() == found.size() || hit.result != 0, "a walk stopped short, and no failure");
    const Files hit_made = written(s, hit);
    for (std::size_t i = 0; i < hit.found.size(); ++i) {
        const Found &h = hit.found[i], &c = found[i];
        check(h.offset == c.offset && h.end == c.end, "a fault changed the walk");
        if (h.state == vond::Recovery::kFailed) {
            check(hit.result != 0, "a member failed, and the run did not");
            // For the fault's error (a failed seek tells none: EIO), or for
            // names taken (an earlier copy failed, so this one comes to
            // other numbers), where the run without it did not fail.
            check(c.state == vond::Recovery::kFailed || h.error == -s.error || h.error == -EIO || h.error == -EEXIST,
                  "a member failed for another reason than the fault");
            continue;
        }
        check(h.state == c.state && h.had == c.had, "a fault changed a member it did not reach");
        if (h.as.empty() || (library && !hit.has_library)) continue;
        const auto it = hit_made.find(h.as);
        check(it != hit_made.end() && it->second == made_for(c), "a file under a final name other than the run without the fault wrote");
    }
    return 0;
}
