// Recovery against the truth: a library of members this target chooses,
// damaged in the ways the input chooses (cut short, a range overwritten,
// junk inserted, a header zeroed, a header copied elsewhere), recovered into
// files.  Every member whose header and data the damage did not touch comes
// back whole, under its name (or a numbered one, where a copy of its header
// came first), byte for byte; every member reported whole has a header in
// the damaged file at the offset reported, with the name and size reported,
// and its file holds what that header's data gives: nothing is invented.
//
// Input: a byte for the member count, then per member a byte of method and
// length, then damages of six bytes each (kind, offset, length, value); the
// rest of the input is the members' text, taken in turn.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/lib_model.h"
#include "library/vond.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using vond::fuzz::Bytes;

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
    int64_t offset, end;
    int error;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vond::fuzz::fuzz_initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::size_t count = 1 + data[0] % 8;
    std::size_t pos = 1;
    std::vector<Member> members(count);
    std::vector<bool> stored(count);
    std::vector<std::size_t> lengths(count);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = pos < size ? data[pos++] : 0;
        stored[i] = b & 1;
        lengths[i] = static_cast<std::size_t>(b / 2) * 37;      // 0 to 4699 bytes
    }
    const std::size_t damages = pos < size ? data[pos++] % 5u : 0u;
    const uint8_t* damage = data + pos;
    const std::size_t damage_bytes = std::min(size - pos, damages * 6);
    pos += damage_bytes;
    Text text{data + pos, size - pos};

    // The sound library.
    Bytes lib = vond::fuzz::library_head();
    for (std::size_t i = 0; i < count; ++i) {
        Member& m = members[i];
        m.name = "m" + std::to_string(i) + ".dat";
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
    const std::string path = root + "/damaged.vnd", out = root + "/out";
    std::error_code ec;
    fs::remove_all(out, ec);
    vond::test::write_file(path, file);
    std::vector<Found> found;
    vond::RecoverOptions o;
    o.directory = out;
    o.report = [&](const vond::RecoveredMember& r) {
        found.push_back({r.name, r.written_as ? r.written_as : "", r.state, r.size, r.offset, r.end, r.error});
    };
    // A member fails only for a stream that goes on past its size (a header
    // whose size the damage changed), which extraction refuses too.
    const bool failed = vond::lib_recover(path.c_str(), o).result != 0;
    check(!failed || std::any_of(found.begin(), found.end(), [](const Found& f) { return f.state == vond::Recovery::kFailed; }),
          "recovery failed");
    for (const Found& f : found)
        check(f.state != vond::Recovery::kFailed || (f.error == -EFBIG && f.as.empty()), "recovery failed");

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
        check(vond::test::read_file(out + "/" + it->as) == m.content, "an untouched member's bytes differ");
    }
    for (const Found& f : found) {
        const auto at = static_cast<std::size_t>(f.offset);
        check(at + vond::fuzz::kHead <= file.size(), "a member reported where the file has no header");
        const vond::fuzz::Head h = vond::fuzz::decode_head(file.data() + at);
        const std::string name(reinterpret_cast<const char*>(h.name),
                               strnlen(reinterpret_cast<const char*>(h.name), vond::fuzz::kName));
        check(name == f.name && h.size == f.size, "a member whose header is not in the file");
        if (f.state != vond::Recovery::kWhole) continue;
        const Bytes got = vond::test::read_file(out + "/" + f.as);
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
    return 0;
}
