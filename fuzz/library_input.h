// The library target's input: ten control bytes, then the library.  The
// control bytes choose the options of the calls and what the target
// folders hold beforehand; a missing control byte is 0.  Shared by the
// target, its mutator and the seed maker.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vond::fuzz {

inline constexpr std::size_t kControlBytes = 10;

// What stands at the library's name: the library itself; a directory; a
// link to the library; a link to where no library is yet.
enum class LibKind : uint8_t { kFile, kDirectory, kLink, kDangling };

// What stands at a member's name in the target folder before an extraction.
enum class Squatter : uint8_t { kNone, kFile, kDirectory, kLink, kFifo, kSocket };

struct Controls {
    uint8_t c[kControlBytes] = {};

    explicit Controls(const uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < kControlBytes && i < size; ++i) c[i] = data[i];
    }

    // byte 0: the options of every call
    int workers() const {
        constexpr int kWorkers[] = {1, 2, 4, 4};
        return kWorkers[c[0] & 3];
    }
    int32_t worker_min_size() const {
        constexpr int32_t kSizes[] = {0, 1, 64 << 10, 64 << 10};   // 64 KiB: the default
        return kSizes[c[0] >> 2 & 3];
    }
    bool exact() const { return c[0] & 0x10; }      // Match::kExact, else kDos
    bool skip() const { return c[0] & 0x20; }       // Overwrite::kSkip, else kReplace
    bool dry_run() const { return c[0] & 0x40; }
    bool missing() const { return c[0] & 0x80; }    // no library (a link: a dangling one)

    // byte 1: the names given to extract, delete, test and list
    bool sel_all() const { return c[1] & 0x01; }        // "*"
    bool sel_pattern() const { return c[1] & 0x02; }    // a pattern (byte 8)
    bool sel_listed() const { return c[1] & 0x04; }     // names from the table of contents
    bool sel_missing() const { return c[1] & 0x08; }    // a name no member has
    bool sel_invalid() const { return c[1] & 0x10; }    // names that are no member's
    bool sel_by_list() const { return c[1] & 0x20; }    // the names in an @list (name lists on)
    int sel_which() const { return c[1] >> 6; }         // 0 all, 1 the first, 2 every other, 3 the last

    // bytes 2, 3: what stands at the first five plain member names (3 bits
    // each: nothing, a file, a directory, a link, a FIFO, a socket)
    Squatter squatter(int i) const {
        const unsigned bits = (c[2] | c[3] << 8) >> (3 * i) & 7;
        return bits <= 5 ? static_cast<Squatter>(bits) : Squatter::kNone;
    }
    bool names_in_capitals() const { return c[3] & 0x80; }  // listed names given in capitals

    // byte 4: the files to add: which exist (bits 0-3: a slice of the
    // input, a large compressible file, an incompressible one or, after a
    // slice of odd length, one that compresses to exactly its own size, an
    // empty one), and which take a member's name (bits 4-7)
    bool source(int i) const { return c[4] >> i & 1; }
    bool source_replaces(int i) const { return c[4] >> (4 + i) & 1; }

    // byte 5: how the files to add are named
    bool add_names() const { return c[5] & 0x01; }      // each by its name
    bool add_pattern() const { return c[5] & 0x02; }    // a pattern (byte 8)
    bool add_list() const { return c[5] & 0x04; }       // an @list
    bool add_missing() const { return c[5] & 0x08; }    // a name no file has
    bool lib_in_box() const { return c[5] & 0x10; }     // the library among the files
    bool capitals_on_disk() const { return c[5] & 0x20; }
    bool add_directory() const { return c[5] & 0x40; }  // the name of a directory
    bool drop_created() const { return c[5] & 0x80; }   // fails_command set: no library made first

    // bytes 6, 7: the slice of the input that the first file holds
    std::size_t slice_at(std::size_t n) const { return n ? c[6] * n / 256 : 0; }
    std::size_t slice_len(std::size_t n) const { return n ? c[7] * n / 255 : 0; }

    // byte 8: patterns (bits 0-1 selection, 2-3 adding), what stands at the
    // library's name (bits 4-5), names on disk and given in UTF-8 (bit 6),
    // the tool's way of gathering (bit 7: response files relative to the
    // current directory, quoted lines, names without wildcards taken
    // literally, short names for files whose names are no member's)
    int sel_pattern_kind() const { return c[8] & 3; }
    int add_pattern_kind() const { return c[8] >> 2 & 3; }
    LibKind lib_kind() const { return static_cast<LibKind>(c[8] >> 4 & 3); }
    bool utf8_names() const { return c[8] & 0x40; }
    bool tool_gathering() const { return c[8] & 0x80; }
    // byte 9: the files' dates and the large file's size
    uint8_t dates() const { return c[9]; }
};

}  // namespace vond::fuzz
