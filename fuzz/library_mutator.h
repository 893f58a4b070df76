// Mutation of a library that keeps its member headers consistent with their
// data most of the time: byte-level mutation scatters sizes, so that few
// inputs would hold a member whose data checks out.  The library is read
// into members (fuzz/lib_model.h); one member's content is mutated and
// stored or compressed again with its sizes set to match, or members are
// added, removed, duplicated or moved, a header field is changed, the
// stream of a compressed member is mutated, the tail after the last member
// is changed, the last member is cut a few bytes short; now and then the
// bytes are mutated as they stand.  For every target whose input holds a
// library at a known offset.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fuzz/lib_model.h"

namespace vond::fuzz {

// libFuzzer's own mutation of a buffer (LLVMFuzzerMutate).
using RawMutate = std::size_t (*)(uint8_t* data, std::size_t size, std::size_t max_size);

struct LibraryParts {
    Bytes head;                     // the 64-byte library header
    struct Member {
        Head h;
        Bytes data;                 // dwPackedSize bytes
    };
    // A header of 26 zeros (a wiped or sparse stretch): no data.
    static Member zeros() { return {Head{0, 0, 0, 0, 0, {}}, {}}; }
    std::vector<Member> members;    // every whole member the walk went past
    Bytes tail;                     // from where the walk stopped to the end

    static LibraryParts split(const Bytes& lib) {
        LibraryParts p;
        const Walk w = walk_library(lib.data(), lib.size());
        if (!w.library) {
            p.tail = lib;
            return p;
        }
        p.head.assign(lib.begin(), lib.begin() + kLibHead);
        std::size_t at = kLibHead;
        for (const Entry& e : w.entries) {
            if (e.ends()) break;
            if (e.kind == Entry::kZeros) {
                for (uint32_t i = 0; i < e.run; ++i) p.members.push_back(zeros());
                at = e.at + kHead * e.run;
                continue;
            }
            const auto from = lib.begin() + static_cast<std::ptrdiff_t>(e.data_at());
            p.members.push_back({e.h, Bytes(from, from + e.h.packed)});
            at = e.data_at() + static_cast<std::size_t>(e.h.packed);
        }
        p.tail.assign(lib.begin() + static_cast<std::ptrdiff_t>(at), lib.end());
        return p;
    }

    Bytes join() const {
        Bytes out = head;
        for (const Member& m : members) {
            uint8_t raw[kHead];
            encode_head(m.h, raw);
            out.insert(out.end(), raw, raw + kHead);
            out.insert(out.end(), m.data.begin(), m.data.end());
        }
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }
};

// A member holding `content`, stored or compressed, its sizes matching.
inline LibraryParts::Member make_member(const std::string& name, const Bytes& content, bool compressed,
                                        uint16_t date = 0x5A21, uint16_t time = 0x6000) {
    LibraryParts::Member m;
    m.h.date = date;
    m.h.time = time;
    std::memcpy(m.h.name, name.data(), std::min(name.size(), kName));
    m.h.size = static_cast<int32_t>(content.size());
    if (compressed) {
        m.h.type = 'L';
        m.data = compressed_file(content);
    } else {
        m.h.type = 'S';
        m.data = content;
    }
    m.h.packed = static_cast<int32_t>(m.data.size());
    return m;
}

// What a member holds: a compressed member's expansion when it is whole,
// else its data as it stands.
inline Bytes content_of(const LibraryParts::Member& m, bool& compressed) {
    compressed = m.h.type != 'S';
    if (!compressed || m.data.size() < 6 || std::memcmp(m.data.data(), kDataSig, 6) != 0) return m.data;
    Bytes lib(kHead);
    encode_head(m.h, lib.data());
    lib.insert(lib.end(), m.data.begin(), m.data.end());
    Entry e;
    e.at = 0;
    e.h = m.h;
    MemberData d = member_data(lib.data(), e);
    return d.whole ? d.bytes : m.data;
}

// One mutation of the library `lib`, in place; its result is at most
// max_size bytes.
inline void mutate_library(Bytes& lib, std::size_t max_size, unsigned seed, RawMutate raw) {
    std::minstd_rand rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % std::max<std::size_t>(n, 1)); };
    auto mutate_bytes = [&](Bytes& b, std::size_t room) {
        if (b.empty()) b.push_back(static_cast<uint8_t>(rng()));
        const std::size_t size = b.size();
        b.resize(std::max(size, room));
        b.resize(raw(b.data(), size, b.size()));
    };
    LibraryParts p = LibraryParts::split(lib);
    const unsigned what = static_cast<unsigned>(rng() % 100);
    if (p.head.empty() || what < 8) {                   // the bytes as they stand
        mutate_bytes(lib, max_size);
        return;
    }
    static const char* const kNames[] = {"a.txt", "b.bin", "readme", "A.TXT", "data.dat", "x", "long_name.txt",
                                          "../up.txt", "a:b", "", "12345678.123", "zz.zz", "lib.vnd"};
    auto some_name = [&]() -> std::string {
        if (!p.members.empty() && rng() % 2) {
            const Head& h = p.members[pick(p.members.size())].h;
            return std::string(reinterpret_cast<const char*>(h.name), strnlen(reinterpret_cast<const char*>(h.name), kName));
        }
        return kNames[pick(std::size(kNames))];
    };
    const std::size_t n = p.members.size();
    const std::size_t i = pick(n);
    if (what < 40 && n > 0) {                           // a member's content, sizes kept right
        bool compressed = false;
        Bytes content = content_of(p.members[i], compressed);
        mutate_bytes(content, content.size() * 2 + 64);
        if (rng() % 4 == 0) compressed = !compressed;
        const Head h = p.members[i].h;
        p.members[i] = make_member("", content, compressed, h.date, h.time);
        std::memcpy(p.members[i].h.name, h.name, kName);
        if (h.type != 'S' && h.type != 'L' && compressed) p.members[i].h.type = h.type;
    } else if (what < 55) {                             // a new member
        Bytes content;
        if (n > 0 && rng() % 2) {
            bool unused;
            content = content_of(p.members[pick(n)], unused);
        }
        mutate_bytes(content, content.size() + 256);
        p.members.insert(p.members.begin() + static_cast<std::ptrdiff_t>(pick(n + 1)),
                         make_member(some_name(), content, rng() % 2));
    } else if (what < 62 && n > 0) {                    // one fewer
        p.members.erase(p.members.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (what < 68 && n > 0) {                    // one twice, or one moved
        const LibraryParts::Member m = p.members[i];
        if (rng() % 2) p.members.erase(p.members.begin() + static_cast<std::ptrdiff_t>(i));
        p.members.insert(p.members.begin() + static_cast<std::ptrdiff_t>(pick(p.members.size() + 1)), m);
    } else if (what < 80 && n > 0) {                    // a header field
        Head& h = p.members[i].h;
        switch (rng() % 6) {
            case 0: {
                const std::string name = some_name();
                std::memset(h.name, 0, kName);
                std::memcpy(h.name, name.data(), std::min(name.size(), kName));
                break;
            }
            case 1: h.name[pick(kName)] = static_cast<uint8_t>(rng()); break;
            case 2: h.date = static_cast<uint16_t>(rng()); break;
            case 3: h.time = static_cast<uint16_t>(rng()); break;
            case 4: h.type = static_cast<uint8_t>("SLX"[pick(4)]); break;   // or 0
            default: {                                  // sizes a little off
                const int delta = static_cast<int>(rng() % 5) - 2;
                if (rng() % 2) h.size += delta;
                else h.packed = std::max(0, h.packed + delta);
                p.members[i].data.resize(static_cast<std::size_t>(h.packed));
                break;
            }
        }
    } else if (what < 88 && n > 0 && p.members[i].data.size() > 6) {   // a compressed member's stream
        LibraryParts::Member& m = p.members[i];
        Bytes stream(m.data.begin() + 6, m.data.end());
        // Now and then next to nothing after the signature: the walk's and
        // the decoder's bounds at the signature's end.
        if (rng() % 8 == 0) stream.resize(pick(3));
        else mutate_bytes(stream, stream.size() + 16);
        m.data.resize(6);
        m.data.insert(m.data.end(), stream.begin(), stream.end());
        m.h.packed = static_cast<int32_t>(m.data.size());
    } else if (what < 94) {                             // what follows the last member
        switch (rng() % 4) {
            case 0: p.tail.assign(pick(kHead), static_cast<uint8_t>(rng())); break;
            case 1: p.tail.insert(p.tail.end(), kHead * (1 + pick(3)), 0); break;
            case 2: {
                // The library ends one to three bytes before its last member
                // does: the walk's bound at the end of the file, which byte
                // mutation seldom hits exactly.
                p.tail.clear();
                Bytes out = p.join();
                const std::size_t cut = 1 + pick(3);
                if (n > 0 && out.size() > kLibHead + cut) out.resize(out.size() - cut);
                if (out.size() <= max_size) lib = std::move(out);
                return;
            }
            default: mutate_bytes(p.tail, p.tail.size() + 64); break;
        }
    } else {                                            // the library's header
        mutate_bytes(p.head, kLibHead);
        p.head.resize(kLibHead, 0);
        if (rng() % 4) std::memcpy(p.head.data(), kSignatureText, sizeof kSignatureText);
    }
    Bytes out = p.join();
    if (out.size() > max_size) {
        mutate_bytes(lib, max_size);
        return;
    }
    lib = std::move(out);
}

}  // namespace vond::fuzz
