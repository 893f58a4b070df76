// Recovery over generated damage: for each kind of damage, the exact members
// that come back whole and in part, as files and as a new library; over a
// sound library the recovery walk is the strict walk; overlapping false
// candidates cost a few passes, not one per candidate; names never written
// over; a damaged copy of a real library comes back but for what the damage
// touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "include/vondapi.h"
#include "library/vond_walk.h"
#include "platform/faults.h"
#include "platform/file.h"
#include "platform/output.h"
#include "tests/library/lib_fixture.h"
#include "tests/support/codes.h"

namespace vond::test {
namespace {

// 2001-02-03 04:05:06 UTC, the files' date.
constexpr time_t kStamp = 981173106;

// One member of a library built here, and where it stands.
struct Built {
    std::string name;
    FileBytes data;
    char method = 0;
    int64_t at = 0, data_at = 0, end = 0;       // header, data, end of data
};

struct Library {
    FileBytes bytes;
    std::vector<Built> members;                 // in library order
    platform::DosStamp stamp{};

    const Built& operator[](const std::string& name) const {
        for (const Built& b : members)
            if (b.name == name) return b;
        throw std::runtime_error("no member " + name);
    }
};

// Where each member of `lib` stands, as the listing reports it.
void locate(const std::string& lib, Library& out, const std::map<std::string, FileBytes>& data) {
    LibOptions o;
    o.match = Match::kDos;
    o.report = [&](const MemberReport& r) {
        Built b;
        b.name = r.name;
        b.data = data.at(b.name);
        b.method = r.method;
        b.at = r.offset;
        b.data_at = r.offset + kModuleHeaderSize;
        b.end = b.data_at + r.packed_size;
        out.members.push_back(std::move(b));
    };
    ASSERT_EQ(lib_list(lib.c_str(), {"*"}, o).result, 0);
    out.bytes = read_file(lib);
}

// The files, dated kStamp, added to a new library `lib` in this order.
Library build(const TempDir& dir, const std::string& lib, const std::vector<std::pair<std::string, FileBytes>>& files) {
    const std::string src = dir / "src";
    std::filesystem::create_directory(src);
    const int src_fd = open(src.c_str(), O_RDONLY | O_DIRECTORY);
    std::map<std::string, FileBytes> data;
    for (const auto& [name, bytes] : files) {
        write_file(src + "/" + name, bytes);
        set_mtime(src + "/" + name, kStamp);
        data[name] = bytes;
        LibOptions o;
        o.dir_fd = src_fd;
        EXPECT_EQ(lib_add(lib.c_str(), {name}, o).result, 0) << name;
    }
    close(src_fd);
    Library out;
    locate(lib, out, data);
    platform::FileInfo info;
    EXPECT_EQ(platform::file_info_at(AT_FDCWD, (src + "/" + files.front().first).c_str(), false, info), 0);
    out.stamp = platform::dos_stamp_of(info);
    return out;
}

// What a recovery into files gave.
struct Got {
    RecoverResult result;
    std::vector<RecoveredMember> members;       // names and written_as gone: see names below
    std::vector<std::string> names, written;    // of each report
    std::vector<std::pair<int64_t, int64_t>> lost;
};

Got recover_with(const std::string& lib, RecoverOptions o) {
    Got got;
    o.report = [&](const RecoveredMember& r) {
        got.members.push_back(r);
        got.names.emplace_back(r.name);
        got.written.emplace_back(r.written_as ? r.written_as : "");
        got.members.back().name = got.members.back().written_as = nullptr;     // live for the call only
    };
    o.lost = [&](const LostRange& l) { got.lost.emplace_back(l.from, l.to); };
    o.on_error = [](const LibErrorInfo& e) { ADD_FAILURE() << "error " << e.number << " " << (e.name ? e.name : ""); };
    got.result = lib_recover(lib.c_str(), o);
    return got;
}

Got recover_into(const std::string& lib, const std::string& dir) {
    RecoverOptions o;
    o.directory = dir;
    return recover_with(lib, o);
}

// The name a written file stands for: "c~1.txt" and "c.txt.partial" are copies of "c.txt".
std::string original_of(std::string file) {
    if (file.ends_with(".partial")) file.resize(file.size() - 8);
    const std::size_t tilde = file.find('~');
    if (tilde == std::string::npos) return file;
    const std::size_t dot = file.find('.');
    return file.substr(0, tilde) + (dot == std::string::npos ? "" : file.substr(dot));
}

using RecoverTest = InTempDir;

// The damage table.  The library: a, c, e compress ('L'); b, d are noise
// (stored); f is empty (stored, no data).
TEST_F(RecoverTest, EachKindOfDamageGivesBackExactlyTheMembersItDidNotReach) {
    const Library lib = build(dir, "lib.vnd",
                              {{"a.txt", bytes_of(repeated_text(3000))},
                               {"b.bin", pseudo_random(700, 1)},
                               {"c.txt", bytes_of(repeated_text(6000) + "and the end of c")},
                               {"d.bin", pseudo_random(400, 2)},
                               {"f", {}},
                               {"e.txt", bytes_of(repeated_text(2000))}});
    ASSERT_EQ(lib.members.size(), 6u);
    const Built &a = lib["a.txt"], &b = lib["b.bin"], &c = lib["c.txt"], &d = lib["d.bin"], &f = lib["f"],
                &e = lib["e.txt"];
    ASSERT_EQ(a.method, 'L');
    ASSERT_EQ(b.method, 'S');
    ASSERT_EQ(c.method, 'L');
    ASSERT_EQ(f.end, f.data_at);
    const int64_t length = static_cast<int64_t>(lib.bytes.size());
    using Range = std::pair<int64_t, int64_t>;
    auto overwrite = [](FileBytes x, int64_t at, const FileBytes& with) {
        std::copy(with.begin(), with.end(), x.begin() + at);
        return x;
    };
    auto cut = [](FileBytes x, int64_t at) {
        x.resize(static_cast<std::size_t>(at));
        return x;
    };
    auto remove = [](FileBytes x, int64_t at, int64_t n) {
        x.erase(x.begin() + at, x.begin() + at + n);
        return x;
    };
    auto insert = [](FileBytes x, int64_t at, const FileBytes& what) {
        x.insert(x.begin() + at, what.begin(), what.end());
        return x;
    };
    // A header that passes every check and is plausible, whose data is the
    // signature and bytes that expand to nothing like its size.
    FileBytes fake = LibBytes().member('L', 60, 5000, "fake.txt", [] {
        FileBytes x = bytes_of("\x07VOND\x1A\x08");
        const FileBytes junk = pseudo_random(53, 9);
        x.insert(x.end(), junk.begin(), junk.end());
        return x;
    }()).bytes;
    fake.erase(fake.begin(), fake.begin() + kLibHeaderSize);
    FileBytes behind_garbage(7, 0xEE);
    behind_garbage.insert(behind_garbage.end(), fake.begin(), fake.end());
    const FileBytes& L = lib.bytes;
    const FileBytes c_twice(L.begin() + c.at, L.begin() + c.end);

    struct Case {
        const char* what;
        FileBytes damaged;
        std::set<std::string> whole, partial;   // the files written
        std::vector<Range> lost;
        int64_t intact = -1;    // a part's bytes that must match the member's from its start; -1: all of it
        int64_t had = -1;       // the part's size, when known
    };
    const std::set<std::string> all = {"a.txt", "b.bin", "c.txt", "d.bin", "f", "e.txt"};
    auto all_but = [&](std::initializer_list<const char*> out) {
        std::set<std::string> s = all;
        for (const char* n : out) s.erase(n);
        return s;
    };
    const std::vector<Case> cases = {
        {"a header overwritten with zeros", overwrite(L, c.at, FileBytes(26, 0)), all_but({"c.txt"}), {},
         {{c.at, d.at}}},
        {"a stored member's header overwritten with random bytes", overwrite(L, d.at, pseudo_random(26, 5)),
         all_but({"d.bin"}), {}, {{d.at, f.at}}},
        {"the first header overwritten", overwrite(L, a.at, pseudo_random(26, 6)), all_but({"a.txt"}), {},
         {{a.at, b.at}}},
        {"the last header overwritten", overwrite(L, e.at, FileBytes(26, 'x')), all_but({"e.txt"}), {},
         {{e.at, length}}},
        {"an empty member's header overwritten", overwrite(L, f.at, FileBytes(26, 0)), all_but({"f"}), {},
         {{f.at, e.at}}},
        {"cut at a header", cut(L, d.at), {"a.txt", "b.bin", "c.txt"}, {}, {}},
        {"cut inside a header", cut(L, d.at + 10), {"a.txt", "b.bin", "c.txt"}, {}, {{d.at, d.at + 10}}},
        {"cut inside a compressed member", cut(L, c.data_at + 500), {"a.txt", "b.bin"}, {"c.txt.partial"}, {}},
        {"cut inside a stored member", cut(L, d.data_at + 50), {"a.txt", "b.bin", "c.txt"}, {"d.bin.partial"}, {},
         -1, 50},
        {"a block removed from a compressed member's data", remove(L, c.data_at + 400, 300), all_but({"c.txt"}),
         {"c.txt.partial"}, {}, 700},
        {"a block removed from a stored member's data", remove(L, b.data_at + 100, 50), all_but({"b.bin"}),
         {"b.bin.partial"}, {}, 100, 650},
        {"garbage inserted between two members", insert(L, c.at, pseudo_random(500, 7)), all, {},
         {{c.at, c.at + 500}}},
        // Along the chain it would be a member whose data is bad; found by
        // a scan, it is no member at all.
        {"a plausible header whose data does not check out, behind garbage", insert(L, c.at, behind_garbage), all,
         {}, {{c.at, c.at + static_cast<int64_t>(behind_garbage.size())}}},
        {"the library header overwritten with zeros", overwrite(L, 0, FileBytes(kLibHeaderSize, 0)), all, {},
         {{0, kLibHeaderSize}}},
        {"the library header cut off", FileBytes(L.begin() + kLibHeaderSize, L.end()), all, {}, {}},
        {"a member copied twice", insert(L, d.at, c_twice), [&] {
             std::set<std::string> s = all;
             s.insert("c~1.txt");
             return s;
         }(),
         {}, {}},
        {"the first header gone and the end cut off", cut(overwrite(L, a.at, FileBytes(26, 0)), e.data_at + 40),
         {"b.bin", "c.txt", "d.bin", "f"}, {"e.txt.partial"}, {{a.at, b.at}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        put("damaged.vnd", k.damaged);
        const std::string out = dir / "out";
        const Got got = recover_into("damaged.vnd", out);
        EXPECT_EQ(got.result.result, 0);
        std::set<std::string> whole, partial;
        for (const std::string& name : names_in(out)) (name.ends_with(".partial") ? partial : whole).insert(name);
        EXPECT_EQ(whole, k.whole);
        EXPECT_EQ(partial, k.partial);
        EXPECT_EQ(got.lost, k.lost);
        EXPECT_EQ(got.result.whole, static_cast<int32_t>(k.whole.size()));
        EXPECT_EQ(got.result.partial, static_cast<int32_t>(k.partial.size()));
        EXPECT_EQ(got.result.lost_ranges, static_cast<int32_t>(k.lost.size()));
        EXPECT_EQ(got.result.library_header, lib_signature_ok(decode_lib_header(k.damaged.data())));
        ASSERT_EQ(got.members.size(), got.written.size());
        for (std::size_t i = 0; i < got.members.size(); ++i) {
            const RecoveredMember& r = got.members[i];
            const std::string& file = got.written[i];
            SCOPED_TRACE(file);
            const FileBytes& original = lib[original_of(file)].data;
            const FileBytes written = read_file(out + "/" + file);
            EXPECT_EQ(r.had, static_cast<int64_t>(written.size()));
            EXPECT_EQ(r.size, static_cast<int32_t>(original.size()));
            platform::FileInfo info;
            ASSERT_EQ(platform::file_info_at(AT_FDCWD, (out + "/" + file).c_str(), false, info), 0);
            EXPECT_EQ(platform::dos_stamp_of(info), lib.stamp) << "dated as the member";
            if (r.state == Recovery::kWhole) {
                EXPECT_EQ(written, original);
                continue;
            }
            EXPECT_EQ(r.state, Recovery::kPartial);
            EXPECT_LT(written.size(), original.size());
            if (k.had >= 0) {
                EXPECT_EQ(r.had, k.had);
            }
            const std::size_t intact = k.intact < 0 ? written.size() : static_cast<std::size_t>(k.intact);
            ASSERT_LE(intact, written.size());
            EXPECT_TRUE(std::equal(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(intact),
                                   original.begin()))
                << "the part begins as the member did";
        }
        // Reports and lost ranges tile the file: nothing counted twice.
        std::vector<Range> spans = got.lost;
        for (const RecoveredMember& r : got.members) spans.emplace_back(r.offset, r.end);
        std::sort(spans.begin(), spans.end());
        int64_t covered = got.result.library_header ? kLibHeaderSize : 0;
        for (const Range& s : spans) {
            EXPECT_EQ(s.first, covered);
            covered = s.second;
        }
        EXPECT_EQ(covered, static_cast<int64_t>(k.damaged.size()));

        // Workers change nothing: the same files, names and reports, and
        // no file made beside a name is left (named ones would show).
        RecoverOptions with_workers;
        with_workers.directory = "out3";
        with_workers.workers = 3;
        with_workers.worker_min_size = 0;
        platform::Output::allow_unnamed(false);
        const Got three = recover_with("damaged.vnd", with_workers);
        platform::Output::allow_unnamed(true);
        EXPECT_EQ(names_in(dir / "out3"), names_in(out));
        EXPECT_EQ(three.written, got.written);
        EXPECT_EQ(three.lost, got.lost);
        ASSERT_EQ(three.members.size(), got.members.size());
        for (std::size_t i = 0; i < got.members.size(); ++i) {
            EXPECT_EQ(three.members[i].state, got.members[i].state);
            EXPECT_EQ(three.members[i].had, got.members[i].had);
            EXPECT_EQ(read_file(dir / cat("out3/", got.written[i])), read_file(out + "/" + got.written[i]));
        }
        std::filesystem::remove_all(dir / "out3");

        // A new library of the whole members instead: every one of them,
        // sound, and nothing else.
        RecoverOptions into;
        into.library = "new.vnd";
        const Got as_library = recover_with("damaged.vnd", into);
        EXPECT_EQ(as_library.result.result, 0);
        EXPECT_EQ(as_library.result.whole, got.result.whole);
        EXPECT_EQ(as_library.result.partial, got.result.partial);
        EXPECT_EQ(as_library.lost, got.lost);
        std::vector<std::string> members_written;
        for (std::size_t i = 0; i < got.members.size(); ++i)
            if (got.members[i].state == Recovery::kWhole) members_written.push_back(got.written[i]);
        EXPECT_EQ(member_names("new.vnd"), members_written);
        EXPECT_EQ(lib_test("new.vnd", {"*"}, LibOptions()).result, 0);
        std::filesystem::create_directory(dir / "from_new");
        LibOptions o;
        o.match = Match::kDos;
        o.dir_fd = open((dir / "from_new").c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_EQ(lib_extract("new.vnd", {"*"}, o).result, 0);
        close(o.dir_fd);
        for (const std::string& name : members_written)
            EXPECT_EQ(read_file(dir / cat("from_new/", name)), read_file(out + "/" + name)) << name;
        EXPECT_EQ(read_file(dir / "damaged.vnd"), k.damaged) << "the library is only read";
        std::filesystem::remove_all(out);
        std::filesystem::remove_all(dir / "from_new");
        std::filesystem::remove(dir / "new.vnd");
    }
}

// The scan looks at every position: a header right where one read of the
// file ends and the next begins, or in the file's last 26 bytes, is found.
// A stored member whose end lands in filler, then an empty member (a header
// alone) at every position around the first two refills of the reader (64
// KiB each, after the library's first bytes): with a large member behind
// it, so that the reads end among the positions, and at the end of the
// file.
TEST_F(RecoverTest, AScanFindsAHeaderAtEveryPositionAcrossItsReads) {
    const LibBytes head = LibBytes().stored("m", std::string(100, 'm'));
    const auto base = static_cast<int64_t>(head.bytes.size());
    const std::string tail(20000, 't');
    for (const bool at_the_end : {false, true}) {
        SCOPED_TRACE(at_the_end ? "the header at the end of the file" : "a large member behind it");
        std::vector<int64_t> missed;
        for (const int64_t around : {int64_t{64} << 10, int64_t{128} << 10})
            for (int64_t at = around - 100; at < around + 40; ++at) {
                LibBytes lib = head;
                lib.raw(FileBytes(static_cast<std::size_t>(at - base), 0xEE)).stored("n", "");
                if (!at_the_end) lib.stored("z", tail);
                put("sweep.vnd", lib.bytes);
                RecoverOptions o;
                o.directory = "out";
                std::vector<std::string> found;
                o.report = [&](const RecoveredMember& r) {
                    if (r.state == Recovery::kWhole) found.emplace_back(r.name);
                };
                std::vector<std::pair<int64_t, int64_t>> lost;
                o.lost = [&](const LostRange& l) { lost.emplace_back(l.from, l.to); };
                lib_recover("sweep.vnd", o);
                const std::vector<std::string> all =
                    at_the_end ? std::vector<std::string>{"m", "n"} : std::vector<std::string>{"m", "n", "z"};
                if (found != all || lost != std::vector<std::pair<int64_t, int64_t>>{{base, at}}) missed.push_back(at);
                std::filesystem::remove_all(dir / "out");
            }
        EXPECT_EQ(missed, std::vector<int64_t>{});
    }
}

// Every entry of a walk, as far as both modes give it.
struct Step {
    int64_t at, data_at;
    std::string name;
    Verdict verdict;
    bool operator==(const Step&) const = default;
};

std::vector<Step> walk_of(const std::string& path, bool recover, int64_t* tail = nullptr) {
    LibraryFile file;
    EXPECT_EQ(open_library(path.c_str(), file), 0);
    OpenFile in(bdopen(file.fd.get(), kBRead));
    std::optional<MemberWalk> walk;
    if (recover) walk.emplace(in.get(), file.info.size, WalkMode::kRecover);
    else walk.emplace(in.get(), file.info.size);
    std::vector<Step> steps;
    while (const WalkEntry* m = walk->next()) {
        steps.push_back({m->header_at, m->data_at, m->name, m->verdict});
        if (!recover) continue;
        EXPECT_EQ(m->data_len, m->h.dwPackedSize) << m->name;
        EXPECT_EQ(m->lost_to, m->lost_from) << m->name;
        EXPECT_FALSE(m->scanned);
        // The reader stands at the data, as for the strict walk.
        EXPECT_EQ(btell(in.get()), m->data_at);
    }
    EXPECT_EQ(walk->read_error(), 0);
    if (tail) *tail = walk->lost_tail_from();
    return steps;
}

TEST_F(RecoverTest, OverASoundLibraryTheRecoveryWalkIsTheStrictWalk) {
    const FileBytes packed = [this] {
        put("p.in", repeated_text(900));
        EXPECT_GT(compress_file((dir / "p.in").c_str(), (dir / "p.out").c_str()), 0);
        return read_file(dir / "p.out");
    }();
    FileBytes with_tail = packed;
    with_tail.insert(with_tail.end(), {'x', 'y'});      // bytes after the stream: still the member's
    const auto n = static_cast<int32_t>(packed.size());
    const std::vector<std::pair<const char*, LibBytes>> libraries = {
        {"no members", LibBytes()},
        {"stored, compressed, empty",
         LibBytes().stored("a", "aaa").member('L', n, 900, "b.txt", packed).stored("empty", "").stored("z", "z")},
        {"a name twice, and capitals",
         LibBytes().stored("a", "1").stored("B.TXT", "2").stored("a", "3").member('L', n, 900, "a", packed)},
        {"bytes after a stream", LibBytes().member('L', n + 2, 900, "t", with_tail).stored("u", "u")},
        {"a member that holds a library",
         LibBytes().stored("inner.vnd", [] {
             const FileBytes b = LibBytes().stored("x", "x").stored("y", "y").bytes;
             return std::string(b.begin(), b.end());
         }()).stored("after", "after")},
    };
    for (const auto& [what, lib] : libraries) {
        SCOPED_TRACE(what);
        put("lib.vnd", lib.bytes);
        int64_t tail = -1;
        EXPECT_EQ(walk_of("lib.vnd", true, &tail), walk_of("lib.vnd", false));
        EXPECT_EQ(tail, static_cast<int64_t>(lib.bytes.size())) << "nothing lost";
    }
}

// Code streams written code by code, for the test of false candidates.
class Codes {
public:
    // Packs `code` in `width` bits, least significant first.
    void put(uint32_t code, int width) {
        acc_ |= code << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            bytes_.push_back(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    void bytes(const FileBytes& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    // Nibbles in the order the bits come, low nibble first; the pending
    // bits count once a whole nibble of them is there.
    std::size_t nibbles() const { return bytes_.size() * 2 + (bits_ >= 4 ? 1 : 0); }
    unsigned nibble(std::size_t i) const {
        const unsigned byte = i / 2 < bytes_.size() ? bytes_[i / 2] : acc_;
        return i % 2 ? byte >> 4 : byte & 0x0F;
    }
    // A decoder whose table is full takes any 12-bit code but the clear
    // code (256) and the end code (257), wherever in the bits it reads
    // from: so no three nibbles in a row may read 0 or 1, then 0, then 1.
    bool takes_anything_from(std::size_t nibble_from) const {
        for (std::size_t j = nibble_from; j + 3 <= nibbles(); ++j)
            if (nibble(j) <= 1 && nibble(j + 1) == 0 && nibble(j + 2) == 1) return false;
        return true;
    }
    struct Mark {
        std::size_t size;
        uint32_t acc;
        int bits;
    };
    Mark mark() const { return {bytes_.size(), acc_, bits_}; }
    void back_to(const Mark& m) {
        bytes_.resize(m.size);
        acc_ = m.acc;
        bits_ = m.bits;
    }
    const FileBytes& packed() const { return bytes_; }

private:
    FileBytes bytes_;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

// A file of `levels` compressed candidates (or none, when a header's bytes
// would read as a clear or end code) behind a few bytes of no header
// (so that the chain breaks at once), each inside the data of the one
// before: each one's data is the signature and a code stream that fills
// its table with literals and then reads, as a full table does, every byte
// that follows, the next candidates included, to the file's end, where it
// breaks off.  So each candidate's check reads the rest of the file, and
// checking them one by one reads it `levels` / 2 times over.
FileBytes nested_false_candidates(int levels, int64_t tail, std::vector<int64_t>& data_at) {
    // The literals that fill a table, code by code: 9 bits until entry 511
    // is added, then 10, 11 and 12; 43,264 bits in all, whole bytes.
    constexpr int64_t kFill = 5408;
    constexpr int64_t kHead = kModuleHeaderSize + VOND_SIG_LEN + 1;
    auto framed = [](int64_t n) { return n + (n + 254) / 255; };
    // Where everything stands, so that the headers can say their sizes.
    constexpr int64_t kLead = 10;
    std::vector<int64_t> at{kLibHeaderSize + kLead};
    int64_t pos = at[0] + kHead;
    for (int i = 0; i < levels; ++i) {
        const int64_t seg = kFill + (i + 1 < levels ? kHead : tail);
        if (i + 1 < levels) {
            EXPECT_EQ(kFill / 255, (kFill + kHead - 1) / 255) << "a header across a block's count";
            at.push_back(pos + kFill + kFill / 255 + 1);
        }
        pos += framed(seg);
    }
    const int64_t length = pos + 1;
    auto head = [&](int64_t header_at) {
        tagModuleHeader h{};
        h.cPackType = kPackCompressed;
        h.dwPackedSize = static_cast<int32_t>(length - header_at - kModuleHeaderSize);
        h.dwSize = 0x7EEEEEEE;
        h.usDate = 0x2A43;
        h.usTime = 0x20A3;
        std::memcpy(h.szFileName, "x", 2);
        FileBytes b(kHead);
        encode_module_header(h, b.data());
        std::memcpy(b.data() + kModuleHeaderSize, VOND_SIG "\x08", VOND_SIG_LEN + 1);
        return b;
    };
    // The packed data all the streams share, segment by segment.
    Codes codes;
    std::vector<std::size_t> segments;
    uint32_t seed = 1;
    for (int i = 0; i < levels; ++i) {
        segments.push_back(codes.packed().size());
        int width = 9;
        uint32_t next_free = 258;
        for (int k = 0; k < 3840; ++k) {
            const bool clear = k == 0;
            const Codes::Mark m = codes.mark();
            const std::size_t from = m.size * 2 >= 2 ? m.size * 2 - 2 : 0;
            bool ok = false;
            for (int attempt = 0; attempt < 256 && !ok; ++attempt) {
                codes.back_to(m);
                seed = seed * 1103515245u + 12345u;
                codes.put(clear ? 256 : (seed >> 16) & 0xFF, width);
                ok = codes.takes_anything_from(from);
                if (clear) break;
            }
            if (!ok) return {};
            if (k >= 2) ++next_free;
            if (next_free == (1u << width) && width < 12) ++width;
        }
        if (i + 1 < levels) codes.bytes(head(at[static_cast<std::size_t>(i) + 1]));
        else codes.bytes(FileBytes(static_cast<std::size_t>(tail), 0xEE));
        if (!codes.takes_anything_from(segments.back() * 2 >= 2 ? segments.back() * 2 - 2 : 0)) return {};
    }
    segments.push_back(codes.packed().size());
    // The file: the library header, the first candidate, then the blocks.
    FileBytes file = LibBytes().raw(FileBytes(kLead, 0xEE)).bytes;
    const FileBytes first = head(at[0]);
    file.insert(file.end(), first.begin(), first.end());
    for (std::size_t s = 0; s + 1 < segments.size(); ++s)
        for (std::size_t off = segments[s]; off < segments[s + 1]; off += 255) {
            const std::size_t n = std::min<std::size_t>(255, segments[s + 1] - off);
            file.push_back(static_cast<uint8_t>(n));
            file.insert(file.end(), codes.packed().begin() + static_cast<std::ptrdiff_t>(off),
                        codes.packed().begin() + static_cast<std::ptrdiff_t>(off + n));
        }
    file.push_back(0);
    EXPECT_EQ(static_cast<int64_t>(file.size()), length);
    data_at.clear();
    for (int64_t a : at) data_at.push_back(a + kModuleHeaderSize);
    return file;
}

TEST_F(RecoverTest, OverlappingFalseCandidatesCostAFewPassesNotOnePerCandidate) {
    // The sizes in the headers are read by the streams around them too: a
    // length whose sizes read as a clear or end code is passed over.
    std::vector<int64_t> data_at;
    FileBytes file;
    for (int64_t tail = 100; tail < 100 + 257 * 40 && file.empty(); tail += 257)
        file = nested_false_candidates(60, tail, data_at);
    ASSERT_FALSE(file.empty()) << "no stream found that a full table reads through";
    put("nested.vnd", file);
    const auto length = static_cast<int64_t>(file.size());

    // Each candidate's data, checked on its own, reads nearly to the end.
    int64_t one_by_one = 0;
    {
        platform::Fd fd(open((dir / "nested.vnd").c_str(), O_RDONLY));
        platform::Fd null_fd(platform::open_null_sink());
        OpenFile in(bdopen(fd.get(), kBRead));
        OpenFile out(bdopen(null_fd.get(), kBWrite));
        for (const int64_t at : data_at) {
            ASSERT_EQ(bseek(in.get(), at, 0), at);
            EXPECT_LT(lz_expand_stream(in.get(), length - at, out.get(), INT32_MAX), 0);
            EXPECT_GT(btell(in.get()), length - 400) << "the candidate at " << at << " stops early";
            one_by_one += btell(in.get()) - at;
        }
    }
    // A scan, the checks' allowance, the check that crossed it.
    const int64_t bound = 5 * length + (int64_t{1} << 20);
    ASSERT_GT(one_by_one, 2 * bound) << "the file is not hard enough to show anything";

    const Got got = recover_into("nested.vnd", "out");
    EXPECT_EQ(got.result.result, 0);
    EXPECT_EQ(got.result.whole + got.result.partial, 0);
    EXPECT_EQ(got.lost, (std::vector<std::pair<int64_t, int64_t>>{{kLibHeaderSize, length}}));
    EXPECT_TRUE(got.result.checks_ran_out);
    EXPECT_LE(got.result.bytes_read, bound);
    EXPECT_GE(got.result.bytes_read, 2 * length) << "the checks read what they were allowed";
}

TEST_F(RecoverTest, NothingIsWrittenOverAFile) {
    const Library lib = build(dir, "lib.vnd",
                              {{"longname.txt", bytes_of(repeated_text(2000))},
                               {"b", bytes_of("bee")},
                               {"c.txt", bytes_of(repeated_text(3000))}});
    FileBytes damaged = lib.bytes;
    // A copy of c.txt whose data breaks off where b begins (its packed size
    // made larger), then three more copies of the long name, the last one
    // cut short.
    const Built& m = lib["longname.txt"];
    const Built& c = lib["c.txt"];
    FileBytes broken_c(damaged.begin() + c.at, damaged.begin() + c.data_at + 300);
    broken_c[1] = static_cast<uint8_t>(broken_c[1] + 10);
    damaged.insert(damaged.begin() + lib["b"].at, broken_c.begin(), broken_c.end());
    const FileBytes copy(lib.bytes.begin() + m.at, lib.bytes.begin() + m.end);
    for (int i = 0; i < 3; ++i) damaged.insert(damaged.end(), copy.begin(), copy.end());
    damaged.resize(damaged.size() - 100);
    put("damaged.vnd", damaged);
    // With one worker, and with workers that write every member beside its
    // place for the walk's thread to name.
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directory(dir / "out");
        put("out/b", "a file of the user's");
        put("out/longname.txt.partial", "another");
        RecoverOptions o;
        o.directory = "out";
        o.workers = workers;
        o.worker_min_size = 0;
        const Got got = recover_with("damaged.vnd", o);
        EXPECT_EQ(got.result.result, 0);
        // The part of c.txt gave its name back: the whole copy has it.
        EXPECT_EQ(got.written, (std::vector<std::string>{"longname.txt", "c.txt.partial", "b~1", "c.txt",
                                                        "longna~1.txt", "longna~2.txt", "longna~1.txt.partial"}));
        EXPECT_EQ(text_of("out/b"), "a file of the user's");
        EXPECT_EQ(text_of("out/longname.txt.partial"), "another");
        EXPECT_EQ(read_file(dir / "out/b~1"), lib["b"].data);
        EXPECT_EQ(read_file(dir / "out/longna~2.txt"), m.data);
        EXPECT_EQ(read_file(dir / "out/c.txt"), c.data);
        EXPECT_EQ(names_in(dir / "out").size(), 9u) << "nothing but the members and the two files";
    }

    // A new library never replaces a file either, and holds each name once.
    put("taken.vnd", "mine");
    RecoverOptions o;
    o.library = "taken.vnd";
    std::vector<int> errors;
    o.on_error = [&](const LibErrorInfo& e) {
        errors.push_back(e.error);
        EXPECT_EQ(e.subject, Subject::kOutput);
    };
    EXPECT_EQ(lib_recover("damaged.vnd", o).result, VOND_EXTRACT_CANT_OPEN);
    EXPECT_EQ(errors, std::vector<int>{-EEXIST});
    EXPECT_EQ(text_of("taken.vnd"), "mine");
    o.library = "new.vnd";
    o.on_error = nullptr;
    EXPECT_EQ(lib_recover("damaged.vnd", o).result, 0);
    EXPECT_EQ(member_names("new.vnd"),
              (std::vector<std::string>{"longname.txt", "b", "c.txt", "longna~1.txt", "longna~2.txt"}));
}

// A copy whose file could not be given its name leaves the name free: the
// next copy of the name takes it, as though the failed one had not been.
TEST_F(RecoverTest, ANameThatCouldNotBeGivenGoesToTheNextCopy) {
    const Library lib = build(dir, "lib.vnd", {{"a.txt", bytes_of("first")}, {"b", bytes_of("bee")}});
    FileBytes damaged = lib.bytes;
    const FileBytes second = LibBytes().stored("a.txt", "second").bytes;
    damaged.insert(damaged.end(), second.begin() + kLibHeaderSize, second.end());
    put("two.vnd", damaged);
    namespace faults = platform::faults;
    // An unnamed file is linked to its name, a named temporary renamed.
    for (const auto& [unnamed, call] : {std::pair{true, faults::Call::kLink}, std::pair{false, faults::Call::kRename}}) {
        SCOPED_TRACE(unnamed);
        std::filesystem::remove_all(dir / "out");
        RecoverOptions o;
        o.directory = "out";
        std::vector<int> errors;
        RecoverResult res;
        std::vector<std::string> written;
        o.report = [&](const RecoveredMember& r) { written.emplace_back(r.written_as ? r.written_as : ""); };
        o.on_error = [&](const LibErrorInfo& e) { errors.push_back(e.error); };
        platform::Output::allow_unnamed(unnamed);
        faults::arm(call, 1, EIO);
        res = lib_recover("two.vnd", o);
        const bool fired = faults::fired();
        faults::disarm();
        platform::Output::allow_unnamed(true);
        if (!fired) continue;       // no unnamed files here: the rename case tells
        EXPECT_EQ(res.result, VOND_EXTRACT_FAILED);
        EXPECT_EQ(errors, std::vector<int>{-EIO});
        EXPECT_EQ(written, (std::vector<std::string>{"", "b", "a.txt"}));
        EXPECT_EQ(text_of("out/a.txt"), "second");
        EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"a.txt", "b"}));
    }
}

// A new library holds each compressed member up to the end of its stream,
// so that it tests sound where the old one did not; a compressed member
// that expands to no byte at all is no whole member, as extraction and test
// have it.
TEST_F(RecoverTest, ANewLibraryHoldsCompressedMembersUpToTheEndOfTheirStreams) {
    auto compressed = [this](const std::string& text) {
        put("p.in", text);
        EXPECT_GT(compress_file((dir / "p.in").c_str(), (dir / "p.out").c_str()), 0);
        return read_file(dir / "p.out");
    };
    FileBytes with_tail = compressed(repeated_text(900));
    const auto stream = static_cast<int32_t>(with_tail.size());
    with_tail.insert(with_tail.end(), {'x', 'y', 'z'});
    const FileBytes nothing = compressed("");
    put("old.vnd", LibBytes()
                       .member('L', stream + 3, 900, "t.txt", with_tail)
                       .member('L', static_cast<int32_t>(nothing.size()), 0, "none", nothing)
                       .stored("u", "u")
                       .bytes);
    EXPECT_EQ(lib_test("old.vnd", {"t.txt"}, LibOptions()).result, VOND_EXTRACT_FAILED);
    RecoverOptions o;
    o.library = "new.vnd";
    const Got got = recover_with("old.vnd", o);
    EXPECT_EQ(got.result.result, 0);
    ASSERT_EQ(got.members.size(), 3u);
    EXPECT_EQ(got.members[0].state, Recovery::kWhole);
    EXPECT_EQ(got.members[1].state, Recovery::kPartial);
    EXPECT_EQ(got.members[1].had, 0);
    EXPECT_EQ(member_names("new.vnd"), (std::vector<std::string>{"t.txt", "u"}));
    std::vector<tagModuleHeader> headers;
    ASSERT_EQ(lib_table_of_contents("new.vnd", headers), 2);
    EXPECT_EQ(headers[0].dwPackedSize, stream);
    LibOptions all;
    all.match = Match::kDos;
    EXPECT_EQ(lib_test("new.vnd", {"*"}, all).result, 0);
}

// A copy of a few hundred of this machine's files as a library, damaged in
// several places: every member the damage did not touch comes back whole.
TEST_F(RecoverTest, ADamagedRealLibraryComesBackButForWhatTheDamageTouched) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const auto size = it->file_size(ec);
        if (!ec && size > 0 && size <= 64 * 1024) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    if (found.size() < 300) GTEST_SKIP() << "fewer than 300 files under /usr/share/doc";
    found.resize(300);
    std::vector<std::pair<std::string, FileBytes>> files;
    std::filesystem::create_directory(dir / "src");
    for (std::size_t i = 0; i < found.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "m%04zu.dat", i);
        files.emplace_back(name, read_file(found[i].string()));
        write_file(dir / cat("src/", std::string(name)), files.back().second);
    }
    // All at once: the library's order is the listing's.
    {
        LibOptions o;
        o.dir_fd = open((dir / "src").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(lib_add("real.vnd", {"*"}, o).result, 0);
        close(o.dir_fd);
    }
    Library lib;
    locate("real.vnd", lib, std::map<std::string, FileBytes>(files.begin(), files.end()));
    ASSERT_EQ(lib.members.size(), 300u);
    auto nth = [&](std::size_t i, char method) {
        while (lib.members[i].method != method || lib.members[i].data.size() < 2000) ++i;
        return lib.members[i];
    };

    // The damage, each at offsets of the library as built; the ranges it
    // touched.
    struct Damage {
        int64_t at, n;          // overwrite or remove [at, at + n); insert n bytes at `at`; cut at `at`
        char kind;              // 'o' overwrite, 'r' remove, 'i' insert, 'c' cut
    };
    const Built m40 = nth(40, 'L'), m90 = nth(90, 'S'), m150 = nth(150, 'L'), m210 = nth(210, 'L');
    std::vector<Damage> damage = {
        {0, kLibHeaderSize, 'o'},                       // the library header
        {lib.members[10].at, kModuleHeaderSize, 'o'},   // a header
        {m40.data_at + 700, 256, 'r'},                  // a block out of a compressed member
        {m90.data_at + 100, 512, 'o'},                  // a stored member's bytes overwritten
        {lib.members[120].at, 4096, 'i'},               // garbage between two members
        {m150.data_at + 1000, 4096, 'o'},               // a compressed member's bytes overwritten
        {m210.at + 3, 10, 'o'},                         // sizes and date of a header
        {lib.members[290].data_at + 10, 0, 'c'},        // the end of the file
    };
    std::sort(damage.begin(), damage.end(), [](const Damage& x, const Damage& y) { return x.at < y.at; });
    for (std::size_t i = 1; i < damage.size(); ++i) ASSERT_GT(damage[i].at, damage[i - 1].at + damage[i - 1].n);
    ASSERT_EQ(damage.back().kind, 'c');
    FileBytes damaged = lib.bytes;
    std::vector<std::pair<int64_t, int64_t>> touched;
    for (auto d = damage.rbegin(); d != damage.rend(); ++d) {
        const auto at = damaged.begin() + d->at;
        switch (d->kind) {
            case 'o': {
                const FileBytes noise = pseudo_random(static_cast<std::size_t>(d->n), static_cast<uint32_t>(d->at));
                std::copy(noise.begin(), noise.end(), at);
                touched.emplace_back(d->at, d->at + d->n);
                break;
            }
            case 'r':
                damaged.erase(at, at + d->n);
                touched.emplace_back(d->at, d->at + d->n);
                break;
            case 'i': {
                const FileBytes noise = pseudo_random(static_cast<std::size_t>(d->n), 77);
                damaged.insert(at, noise.begin(), noise.end());
                touched.emplace_back(d->at, d->at);
                break;
            }
            case 'c':
                damaged.resize(static_cast<std::size_t>(d->at));
                touched.emplace_back(d->at, INT64_MAX);
                break;
        }
    }
    put("damaged.vnd", damaged);
    const Got got = recover_into("damaged.vnd", "out");
    EXPECT_EQ(got.result.result, 0);
    std::set<std::string> spared, hit;
    for (const Built& b : lib.members) {
        bool reached = false;
        for (const auto& [from, to] : touched)
            reached = reached || (from < b.end && to > b.at) || (from == to && from > b.at && from < b.end);
        (reached ? hit : spared).insert(b.name);
    }
    EXPECT_GE(spared.size(), 280u);
    std::set<std::string> whole;
    for (std::size_t i = 0; i < got.members.size(); ++i) {
        const std::string& file = got.written[i];
        const std::string original = original_of(file);
        EXPECT_TRUE(spared.count(original) || hit.count(original)) << file;
        if (got.members[i].state == Recovery::kWhole && spared.count(original)) whole.insert(original);
        if (spared.count(original)) {
            EXPECT_EQ(file, original) << "a member the damage spared, under its own name, whole";
            EXPECT_EQ(read_file(dir / cat("out/", file)), lib[original].data) << file;
        }
    }
    EXPECT_EQ(whole, spared);
}

// A stream of a few kilobytes that would expand far past its member's size
// (its header honest about the packed size, or claiming more than the file
// holds): extraction refuses such a member whole, and recovery keeps none
// of it either, as files or in a library; the member beside it comes back.
TEST_F(RecoverTest, AStreamThatGoesOnPastItsSizeIsNotKeptInPart) {
    // Zeros: each code one byte longer than the last until the table is
    // full, then its longest string over and over (3839 bytes a code).
    std::vector<uint32_t> codes{256, 0};
    for (uint32_t c = 258; c < 4096; ++c) codes.push_back(c);
    codes.insert(codes.end(), 3000, 4095);
    codes.push_back(257);
    FileBytes data(VOND_SIG, VOND_SIG + VOND_SIG_LEN);
    const Bytes stream = build_stream(8, codes);
    data.insert(data.end(), stream.begin(), stream.end());
    const int32_t size = 4 << 20;           // the stream gives about 19 MiB
    const auto packed = static_cast<int32_t>(data.size());
    for (const int32_t claimed : {packed, INT32_MAX}) {
        SCOPED_TRACE(claimed);
        LibBytes lib;
        lib.stored("keep.txt", "kept");
        lib.member('L', claimed, size, "bomb.txt", data);
        write_file(dir / "lib.vnd", lib.bytes);
        std::filesystem::remove_all(dir / "out");
        std::filesystem::remove_all(dir / "x");
        std::filesystem::create_directory(dir / "x");
        LibOptions o;
        o.match = Match::kDos;
        o.dir_fd = open((dir / "x").c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_EQ(lib_extract((dir / "lib.vnd").c_str(), {"*"}, o).result, VOND_EXTRACT_FAILED);
        close(o.dir_fd);
        EXPECT_EQ(names_in(dir / "x"), std::vector<std::string>{"keep.txt"});
        for (const bool into_library : {false, true}) {
            SCOPED_TRACE(into_library);
            RecoverOptions r;
            if (into_library) r.library = dir / "new.vnd";
            else r.directory = dir / "out";
            std::vector<RecoveredMember> got;
            std::vector<std::string> names;
            r.report = [&](const RecoveredMember& m) {
                got.push_back(m);
                names.emplace_back(m.name);
            };
            const RecoverResult res = lib_recover((dir / "lib.vnd").c_str(), r);
            EXPECT_EQ(res.result, VOND_EXTRACT_FAILED);
            ASSERT_EQ(names, (std::vector<std::string>{"keep.txt", "bomb.txt"}));
            EXPECT_EQ(got[0].state, Recovery::kWhole);
            EXPECT_EQ(got[1].state, Recovery::kFailed);
            EXPECT_EQ(got[1].error, -EFBIG);
            if (into_library) {
                std::vector<tagModuleHeader> headers;
                EXPECT_EQ(lib_table_of_contents(r.library.c_str(), headers), 1);
                std::filesystem::remove(r.library);
            } else {
                EXPECT_EQ(names_in(r.directory), std::vector<std::string>{"keep.txt"});
            }
        }
    }
}

}  // namespace
}  // namespace vond::test
