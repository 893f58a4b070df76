// The fuzz targets' own reading of a library, written from the rules the
// library manager documents (library/vond.h, library/vond_walk.h) and not
// from its code: the walk with its verdicts, what a member's data gives,
// member names, DOS matching, the selection of members by names, and DOS
// dates.  The targets hold the library manager's answers against it, and the
// mutator and the seed maker build libraries with it.  Only the engine's
// templates are shared with the code under test: a member's data is
// expanded by the in-memory decoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/comp_run.h"
#include "engine/decomp_run.h"
#include "tests/support/streams.h"

namespace vond::fuzz {

using Bytes = std::vector<uint8_t>;

inline constexpr std::size_t kLibHead = 64;       // the library header
inline constexpr std::size_t kHead = 26;          // a member header
inline constexpr std::size_t kName = 13;          // a member name's bytes
inline constexpr char kSignatureText[] = "*  VOND File  *";   // 15 characters and a zero
inline constexpr uint8_t kDataSig[6] = {0x07, 'V', 'O', 'N', 'D', 0x1A};

// ------------------------------------------------------------ records --

struct Head {
    uint8_t type = 'S';
    int32_t packed = 0, size = 0;
    uint16_t date = 0x0021, time = 0;
    uint8_t name[kName] = {};
};

inline uint32_t get_le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
inline void put_le(uint8_t* p, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline Head decode_head(const uint8_t* p) {
    Head h;
    h.type = p[0];
    h.packed = static_cast<int32_t>(get_le(p + 1, 4));
    h.size = static_cast<int32_t>(get_le(p + 5, 4));
    h.date = static_cast<uint16_t>(get_le(p + 9, 2));
    h.time = static_cast<uint16_t>(get_le(p + 11, 2));
    std::memcpy(h.name, p + 13, kName);
    return h;
}
inline void encode_head(const Head& h, uint8_t* p) {
    p[0] = h.type;
    put_le(p + 1, static_cast<uint32_t>(h.packed), 4);
    put_le(p + 5, static_cast<uint32_t>(h.size), 4);
    put_le(p + 9, h.date, 2);
    put_le(p + 11, h.time, 2);
    std::memcpy(p + 13, h.name, kName);
}

// The 64 bytes a new library begins with: the signature text and its zero,
// two more zeros, 40 bytes of text, 0x1A, 0x01, version 1.1.
inline Bytes library_head() {
    Bytes b(kLibHead, 0);
    std::memcpy(b.data(), kSignatureText, sizeof kSignatureText);
    static constexpr char kText[] = "\r\nCopyright VONDAPI developers, free use";
    std::memcpy(b.data() + 18, kText, 40);
    b[58] = 0x1A;
    b[59] = 0x01;
    put_le(b.data() + 60, 1, 2);
    put_le(b.data() + 62, 1, 2);
    return b;
}

// ------------------------------------------------------------- names --

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline std::string lowered(std::string s) {
    for (char& c : s) c = lower(c);
    return s;
}

// A plain 8.3 name: 1 to 8 characters, optionally a dot and 1 to 3 more; no
// '/', '\\', ':', control character or second dot; and no "..".
inline bool is_plain_name(const std::string& s) {
    if (s.empty() || s.size() > 12 || s.find("..") != std::string::npos) return false;
    std::size_t dots = 0, dot = s.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0 || c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
        if (c == '.') ++dots, dot = i;
    }
    if (dots == 0) return s.size() <= 8;
    return dots == 1 && dot >= 1 && dot <= 8 && s.size() - dot - 1 >= 1 && s.size() - dot - 1 <= 3;
}

// Member names as people see them: code page 437, whose upper half the
// model spells out as the characters themselves, mapped to UTF-8 and back.
inline const std::vector<std::string>& cp437_upper_half() {
    static const std::vector<std::string> chars = [] {
        const std::string all =
            "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
            "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
        std::vector<std::string> out;
        for (std::size_t i = 0; i < all.size();) {
            std::size_t n = 1;
            while (i + n < all.size() && (static_cast<unsigned char>(all[i + n]) & 0xC0) == 0x80) ++n;
            out.push_back(all.substr(i, n));
            i += n;
        }
        return out;
    }();
    return chars;
}

inline std::string utf8_of(const std::string& cp437) {
    std::string out;
    for (const char c : cp437) {
        const auto b = static_cast<unsigned char>(c);
        out += b < 0x80 ? std::string(1, c) : cp437_upper_half()[b - 0x80];
    }
    return out;
}

// false where the text holds a character the code page lacks, or is no UTF-8.
inline bool cp437_of(const std::string& utf8, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            out += utf8[i++];
            continue;
        }
        const auto& half = cp437_upper_half();
        std::size_t b = 0;
        while (b < half.size() && utf8.compare(i, half[b].size(), half[b]) != 0) ++b;
        if (b == half.size()) return false;
        out += static_cast<char>(0x80 + b);
        i += half[b].size();
    }
    return true;
}

// A quoted line of a response file: one that begins and ends with '"'
// stands for the text between, each '""' in it one '"'.  false: the line
// is not quoted and stands as it is.
inline bool quoted_text(const std::string& line, std::string& text) {
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') return false;
    const std::string between = line.substr(1, line.size() - 2);
    text.clear();
    for (std::size_t i = 0; i < between.size(); ++i) {
        text += between[i];
        if (between[i] == '"' && i + 1 < between.size() && between[i + 1] == '"') ++i;
    }
    return true;
}

// The short member name a file whose name is no member's gets for number
// n: the characters before its last dot (a dot that neither begins nor
// ends the name), in code page 437 (`utf8`: each UTF-8 character the one
// it maps to, one it can't '_'), blanks and dots dropped, control
// characters and "*+,/:;<=>?[\]| '_', capitals lowered, as many as leave
// room for "~n" in 8; then "~n"; then a dot and the first three of the
// extension's characters made the same way, when any remain.  "" when
// "~n" takes more than 7 characters.
inline std::string short_member_name(const std::string& disk, int n, bool utf8) {
    const std::string tail = "~" + std::to_string(n);
    if (tail.size() > 7) return {};
    const std::size_t dot = disk.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0 && dot + 1 < disk.size();
    auto made = [&](const std::string& part, std::size_t most) {
        std::string out;
        for (std::size_t i = 0; i < part.size() && out.size() < most;) {
            std::size_t len = 1;
            if (utf8)
                while (i + len < part.size() && (static_cast<unsigned char>(part[i + len]) & 0xC0) == 0x80) ++len;
            std::string one;
            const char c = len == 1 && static_cast<unsigned char>(part[i]) < 0x80 ? part[i]
                           : utf8 && cp437_of(part.substr(i, len), one) && one.size() == 1 ? one[0]
                                                                                            : '_';
            i += len;
            if (c == ' ' || c == '.') continue;
            const auto b = static_cast<unsigned char>(c);
            const bool bad = b < 0x20 || b == 0x7F || std::string("\"*+,/:;<=>?[\\]|").find(c) != std::string::npos;
            out += bad ? '_' : lower(c);
        }
        return out;
    };
    std::string out = made(disk.substr(0, has_ext ? dot : disk.size()), 8 - tail.size());
    if (out.empty()) out = "_";
    out += tail;
    if (has_ext) {
        const std::string ext = made(disk.substr(dot + 1), 3);
        if (!ext.empty()) out += "." + ext;
    }
    return out;
}

inline bool has_wild(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// DOS wildcards without regard to case: '*' any run, '?' one character; a
// pattern ending in ".*" also matches the name without a dot that its part
// before ".*" matches.
inline bool wild_match(const std::string& pat, const std::string& name) {
    auto glob = [](const std::string& p, const std::string& n) {
        // can[i][j]: p[i..] matches n[j..]
        std::vector<std::vector<char>> can(p.size() + 1, std::vector<char>(n.size() + 1, 0));
        can[p.size()][n.size()] = 1;
        for (std::size_t i = p.size(); i-- > 0;)
            for (std::size_t j = n.size() + 1; j-- > 0;) {
                if (p[i] == '*') can[i][j] = can[i + 1][j] || (j < n.size() && can[i][j + 1]);
                else can[i][j] = j < n.size() && (p[i] == '?' || lower(p[i]) == lower(n[j])) && can[i + 1][j + 1];
            }
        return can[0][0] != 0;
    };
    if (glob(pat, name)) return true;
    return pat.size() >= 2 && pat.compare(pat.size() - 2, 2, ".*") == 0 &&
           name.find('.') == std::string::npos && glob(pat.substr(0, pat.size() - 2), name);
}

// ------------------------------------------------------------- dates --

// The DOS words of a moment (the targets run in UTC): years 1980 to 2107,
// earlier and later ones clamped, seconds rounded down to even.
struct Dos {
    uint16_t date, time;
    bool operator==(const Dos&) const = default;
};
inline Dos dos_of(std::time_t t) {
    std::tm g{};
    if (!gmtime_r(&t, &g) || g.tm_year < 80) return {0x0021, 0};
    if (g.tm_year > 207) return {0xFF9F, 0xBF7D};
    return {static_cast<uint16_t>((g.tm_year - 80) << 9 | (g.tm_mon + 1) << 5 | g.tm_mday),
            static_cast<uint16_t>(g.tm_hour << 11 | g.tm_min << 5 | g.tm_sec / 2)};
}
// The moment valid DOS words name, or -1 for words that name no moment
// (month 13, 30 February, hour 24...): the date such words give a file is
// the system's folding, not checked.
inline std::time_t time_of(Dos d) {
    const int year = 1980 + (d.date >> 9), month = (d.date >> 5) & 15, day = d.date & 31;
    const int hour = d.time >> 11, minute = (d.time >> 5) & 63, sec = (d.time & 31) * 2;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || sec > 58) return -1;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day < 1 || day > kDays[month - 1] + (month == 2 && leap)) return -1;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = sec;
    return timegm(&t);
}

// ------------------------------------------------------------ the walk --

// A member's own damage, as a set: which verdict the walk names when there
// are several is not fixed, only that it names one of them.
enum Fault : unsigned {
    kNoZero = 1,        // no zero within the 13 name bytes
    kUnsafe = 2,        // a name extraction refuses
    kDup = 4,           // an earlier member has the same name
    kNegSize = 8,
    kStoredSizes = 16,  // 'S' with packed size and size apart
    kBadSig = 32,       // any other type without the six signature bytes at its data
};

struct Entry {
    enum Kind { kMember, kZeros, kNegativePacked, kPastEnd } kind = kMember;
    std::size_t at = 0;         // the header's offset
    Head h;
    std::string name;           // up to the zero, or all 13 bytes
    bool has_zero = true;
    unsigned faults = 0;
    uint32_t run = 1;           // kZeros: the headers of zeros it stands for

    std::size_t data_at() const { return at + kHead; }
    bool ends() const { return kind == kNegativePacked || kind == kPastEnd; }
    // Damage extraction refuses (a duplicate is extracted, the later one winning).
    bool damaged() const { return kind != kMember || (faults & ~unsigned(kDup)) != 0; }
    // Sound by every rule: what a test passes (its data permitting).
    bool sound() const { return kind == kMember && faults == 0; }
};

struct Walk {
    bool library = false;       // 64 bytes or more and the signature text
    std::vector<Entry> entries;
    std::size_t cut = 0;        // 1..25: a header cut short after the last member
    std::size_t end = 0;        // where the last whole header or data ends
};

inline Walk walk_library(const uint8_t* p, std::size_t n) {
    Walk w;
    w.library = n >= kLibHead && std::memcmp(p, kSignatureText, sizeof kSignatureText) == 0;
    if (!w.library) return w;
    std::unordered_set<std::string> seen;
    std::size_t at = kLibHead;
    auto zero_head = [&](std::size_t a) {
        return a + kHead <= n && std::all_of(p + a, p + a + kHead, [](uint8_t b) { return b == 0; });
    };
    for (;;) {
        if (at + kHead > n) {
            w.cut = n - at;
            w.end = at;
            return w;
        }
        Entry e;
        e.at = at;
        e.h = decode_head(p + at);
        const auto* z = static_cast<const uint8_t*>(std::memchr(e.h.name, 0, kName));
        e.has_zero = z != nullptr;
        e.name.assign(reinterpret_cast<const char*>(e.h.name), z ? static_cast<std::size_t>(z - e.h.name) : kName);
        if (zero_head(at)) {
            e.kind = Entry::kZeros;
            e.run = 0;
            while (zero_head(at)) ++e.run, at += kHead;
            w.entries.push_back(e);
            continue;
        }
        if (e.h.packed < 0) {
            e.kind = Entry::kNegativePacked;
        } else if (e.data_at() + static_cast<std::size_t>(e.h.packed) > n) {
            e.kind = Entry::kPastEnd;
        }
        if (e.ends()) {
            w.entries.push_back(e);
            w.end = e.data_at();
            return w;
        }
        if (!e.has_zero) e.faults |= kNoZero;
        else if (!seen.insert(e.name).second) e.faults |= kDup;
        if (e.has_zero && !is_plain_name(e.name)) e.faults |= kUnsafe;
        if (e.h.size < 0) e.faults |= kNegSize;
        if (e.h.type == 'S') {
            if (e.h.packed != e.h.size) e.faults |= kStoredSizes;
        } else if (e.h.packed < 6 || std::memcmp(p + e.data_at(), kDataSig, 6) != 0) {
            e.faults |= kBadSig;
        }
        w.entries.push_back(e);
        at = e.data_at() + static_cast<std::size_t>(e.h.packed);
    }
}

// ------------------------------------------------------------- the data --

// Keeps bytes up to its cap and stops the run at the first byte past it.
struct CappedSink {
    Bytes data;
    std::size_t cap;
    uint16_t put(uint8_t b) {
        if (data.size() == cap) return 1;
        data.push_back(b);
        return 0;
    }
    uint16_t put_n(const uint8_t* q, std::size_t k) {
        const std::size_t room = cap - data.size(), take = std::min(k, room);
        data.insert(data.end(), q, q + take);
        return take < k ? 1 : 0;
    }
};

// What a member's data gives, read from the library: a stored member its
// bytes; a compressed one its stream expanded, never beyond the member's
// size.  `whole`: exactly the size came, from a stream that ended well (a
// compressed member that gives no byte at all fails too); `trailing`:
// bytes stand behind the stream's end within the packed size.  `bytes` is
// what came before the run ended, the whole or a failure's part.
struct MemberData {
    bool whole = false;
    bool trailing = false;
    Bytes bytes;
};

inline MemberData member_data(const uint8_t* lib, const Entry& e) {
    MemberData d;
    const uint8_t* data = lib + e.data_at();
    if (e.h.type == 'S') {
        d.bytes.assign(data, data + e.h.packed);
        d.whole = e.h.packed == e.h.size;
        return d;
    }
    test::RunMemSource src{data + 6, static_cast<std::size_t>(e.h.packed) - 6};
    CappedSink sink{{}, static_cast<std::size_t>(std::max(e.h.size, 0))};
    const int16_t st = lz_decompress(src, sink, heap_memory());
    d.whole = st == kLzOk && sink.data.size() == static_cast<std::size_t>(e.h.size) && e.h.size > 0;
    d.trailing = src.pos < src.size;
    d.bytes = std::move(sink.data);
    return d;
}

// The code stream of the bytes as the compressor makes it (code size 8).
inline Bytes compress_bytes(const Bytes& in) {
    test::RunMemSource src{in.data(), in.size()};
    test::RunMemSink sink;
    if (lz_compress(8, src, sink, heap_memory()) != kLzOk) return {};
    return std::move(sink.data);
}

// The compressed-file form of the bytes: the signature, then the code stream.
inline Bytes compressed_file(const Bytes& in) {
    Bytes file(kDataSig, kDataSig + 6);
    const Bytes stream = compress_bytes(in);
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

// ---------------------------------------------------------- selection --

// The names an extraction, a deletion, a test or a listing was given, as
// gathered: each a member name taken whole and lower-cased, or (DOS
// matching) a pattern of at most 12 characters without a separator; a name
// that fits neither, and one listed already, is dropped.
struct Selection {
    struct Name {
        std::string text;       // lower-cased
        bool pattern = false;
        bool marked = false;    // a member was selected by it
        std::string given;      // as given: what an error names
    };
    bool dos = false;
    std::vector<Name> names;    // in gathering order

    static Selection gather(const std::vector<std::string>& args, bool dos) {
        Selection s;
        s.dos = dos;
        for (const std::string& a : args) {
            const bool pattern = dos && has_wild(a);
            const bool fits = pattern ? a.size() <= 12 && a.find_first_of("/\\") == std::string::npos
                                      : is_plain_name(a);
            if (!fits) continue;
            const std::string t = lowered(a);
            if (std::none_of(s.names.begin(), s.names.end(), [&](const Name& n) { return n.text == t; }))
                s.names.push_back({t, pattern, false, a});
        }
        return s;
    }

    // The name that selects the entry, or -1.  Exact: the member's name up
    // to its zero, as it stands (a name without a zero, or with capitals,
    // is selected by none).  DOS: the name lower-cased (all 13 bytes without
    // a zero), equal to a name, else matched by a pattern, the last gathered
    // first.
    int select(const Entry& e) const {
        if (!dos) {
            if (!e.has_zero) return -1;
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i].text == e.name) return static_cast<int>(i);
            return -1;
        }
        const std::string key = lowered(e.name);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i].text == key) return static_cast<int>(i);
        for (std::size_t i = names.size(); i-- > 0;)
            if (names[i].pattern && wild_match(names[i].text, key)) return static_cast<int>(i);
        return -1;
    }
    // As select, and the name that selects the entry is marked.
    int mark(const Entry& e) {
        const int i = select(e);
        if (i >= 0) names[static_cast<std::size_t>(i)].marked = true;
        return i;
    }
    // The names no member was selected by, as given, the last gathered first.
    std::vector<std::string> unmarked() const {
        std::vector<std::string> out;
        for (std::size_t i = names.size(); i-- > 0;)
            if (!names[i].marked) out.push_back(names[i].given);
        return out;
    }
};

}  // namespace vond::fuzz
