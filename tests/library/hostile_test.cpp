// Damaged and hostile libraries: every reader ends, writes only plain member
// names into its directory, never more than a member's size, and an update
// of a damaged library leaves it byte for byte as it was.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "include/vondapi.h"
#include "io/file_run.h"
#include "tests/library/lib_fixture.h"

namespace vond::test {
namespace {

using HostileTest = InTempDir;

// A compressed file of `data`, as a member's data.
FileBytes packed_of(const TempDir& dir, const FileBytes& data) {
    write_file(dir / "pack.in", data);
    EXPECT_GT(compress_file((dir / "pack.in").c_str(), (dir / "pack.out").c_str()), 0);
    FileBytes packed = read_file(dir / "pack.out");
    std::filesystem::remove(dir / "pack.in");
    std::filesystem::remove(dir / "pack.out");
    return packed;
}

TEST_F(HostileTest, WhatIsNotALibraryIsRefusedByEveryReader) {
    const FileBytes good = LibBytes().bytes;
    auto changed = [&](std::size_t at, uint8_t to) {
        FileBytes b = good;
        b[at] = to;
        return b;
    };
    const FileBytes cases[] = {
        {},
        FileBytes(good.begin(), good.begin() + 16),
        FileBytes(good.begin(), good.begin() + 63),     // one byte short of a header
        changed(3, 'v'),                                 // another letter case
        changed(15, 'x'),                                // no zero after the signature
    };
    for (const FileBytes& lib : cases) {
        SCOPED_TRACE(lib.size());
        put("lib.vnd", lib);
        put("a", "a");
        std::vector<tagModuleHeader> h;
        EXPECT_EQ(lib_table_of_contents("lib.vnd", h), -6);
        EXPECT_EQ(vond_call(VOND_EXTRACT, "lib.vnd", {"a"}), VOND_EXTRACT_NOT_LIBRARY);
        EXPECT_EQ(vond_call(VOND_ADD, "lib.vnd", {"a"}), VOND_ERR_NOT_LIBRARY);
        EXPECT_EQ(vond_call(VOND_DELETE, "lib.vnd", {"a"}), VOND_ERR_NOT_LIBRARY);
        EXPECT_EQ(read_file(dir / "lib.vnd"), lib);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "lib.vnd"}));
    }
}

TEST_F(HostileTest, DamagedMembersEndTheWalkAndFailTheUpdate) {
    const LibBytes ok = LibBytes().stored("a", "aaaa");
    struct Case {
        const char* what;
        FileBytes lib;
        int toc;            // members listed
        int extract;        // extracting "a" and "b"
        bool update_ok;     // an update may rewrite it
    };
    const Case cases[] = {
        {"data cut short", LibBytes(ok).member('S', 10, 10, "b", bytes_of("short")).bytes, 2, -3, false},
        {"negative size", LibBytes(ok).member('S', -26, -26, "b", {}).stored("c", "c").bytes, 1, -3, false},
        {"huge size", LibBytes(ok).member('L', 0x7FFFFFFF, 0x7FFFFFFF, "b", bytes_of("x")).bytes, 2, -3, false},
        {"header cut short", LibBytes(ok).raw(bytes_of("S\x02\0\0\0")).bytes, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("lib.vnd", c.lib);
        EXPECT_EQ(member_names("lib.vnd").size(), static_cast<std::size_t>(c.toc));
        EXPECT_EQ(vond_call(VOND_EXTRACT, "lib.vnd", {"a", "b"}), c.extract);
        EXPECT_EQ(text_of("a"), "aaaa");
        EXPECT_FALSE(exists(dir / "b"));
        // Deleting the damaged member itself fails too: its end is not there.
        EXPECT_EQ(vond_call(VOND_DELETE, "lib.vnd", {"b"}), c.update_ok ? 0 : VOND_ERR_FATAL);
        if (!c.update_ok) {
            EXPECT_EQ(read_file(dir / "lib.vnd"), c.lib);
        }
        put("new", "new");
        EXPECT_EQ(vond_call(VOND_ADD, "lib.vnd", {"new"}), c.update_ok ? 0 : VOND_ERR_FATAL);
        if (c.update_ok) {
            EXPECT_EQ(read_file(dir / "lib.vnd").size(), 64u + 26 + 4 + 26 + 3);   // the cut header dropped
        } else {
            EXPECT_EQ(read_file(dir / "lib.vnd"), c.lib);
        }
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "lib.vnd", "new"}));
        std::filesystem::remove(dir / "a");
    }
}

TEST_F(HostileTest, OnlyPlainNamesAreWrittenAndOnlyIntoTheTargetDirectory) {
    std::filesystem::create_directories(dir / "box/out");
    std::filesystem::remove("/tmp/vnd8abs");
    LibBytes lib;
    for (const char* bad : {"../evil", "/tmp/vnd8abs", "a/b", "sub\\x", "c:x", "..", ".", "", "ctl\x01", "a..b"})
        lib.stored(bad, "bad");
    lib.member('S', 3, 3, "thirteen.byte", bytes_of("bad"));   // 13 bytes, no zero
    lib.stored("good.txt", "good");
    put("lib.vnd", lib.bytes);
    ErrorLog log;
    LibOptions options;
    options.match = Match::kDos;
    options.on_error = log.hook();
    options.dir_fd = open((dir / "box/out").c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(lib_extract("lib.vnd", {"*"}, options).result, VOND_EXTRACT_FAILED);
    close(options.dir_fd);
    EXPECT_EQ(names_in(dir / "box/out"), (std::vector<std::string>{"good.txt"}));
    EXPECT_EQ(names_in(dir / "box"), (std::vector<std::string>{"out"}));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"box", "lib.vnd"}));
    EXPECT_FALSE(exists("/tmp/vnd8abs"));
    // Every bad name is refused as the member's damage, the one without a
    // zero too (DOS-wise "*" selects it).
    EXPECT_EQ(log.seen.size(), 11u);
    for (const std::string& e : log.seen) EXPECT_EQ(e.substr(0, 3), "10:") << e;
    for (const LibErrorInfo& e : log.causes) EXPECT_EQ(e.subject, Subject::kMember);
}

TEST_F(HostileTest, MembersThatDoNotExpandToTheirSizeFailAndTheWalkGoesOn) {
    const FileBytes text = bytes_of(repeated_text(1000));
    const FileBytes packed = packed_of(dir, text);
    FileBytes corrupt = packed;
    corrupt[20] ^= 0xFF;
    corrupt[21] ^= 0x55;
    const auto p = static_cast<int32_t>(packed.size());
    LibBytes lib;
    lib.member('L', p, 1000, "corrupt", corrupt);
    lib.member('L', p, 100, "past", packed);               // expands past its size
    lib.member('L', p, 1001, "short", packed);             // expands to less
    lib.member('S', 4, 5, "sizes", bytes_of("abcd"));      // stored, sizes differ
    lib.member('X', p, 1000, "other", packed);             // any type but 'S' is compressed
    lib.member('L', p, 1000, "good", packed);
    lib.member('L', 4, 0, "nothing", bytes_of("\x07VON"));
    put("lib.vnd", lib.bytes);
    const std::vector<std::string> all = {"corrupt", "past", "short", "sizes", "other", "good", "nothing"};
    ErrorLog log;
    LibOptions options;
    options.on_error = log.hook();
    EXPECT_EQ(lib_extract("lib.vnd", all, options).result, VOND_EXTRACT_FAILED);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"good", "lib.vnd", "other"}));
    EXPECT_EQ(read_file(dir / "good"), text);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"8:corrupt", "8:past", "8:short", "8:sizes", "8:nothing"}));
    // The test walk and the walk to a descriptor judge alike; neither writes past a size.
    EXPECT_EQ(lib_test("lib.vnd", all, LibOptions{}).result, VOND_EXTRACT_FAILED);
    EXPECT_EQ(lib_test("lib.vnd", {"good", "other"}, LibOptions{}).result, 0);
    const int fd = open((dir / "stream").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_EQ(lib_extract_to("lib.vnd", {"past", "good"}, fd, LibOptions{}).result, VOND_EXTRACT_FAILED);
    close(fd);
    FileBytes expected(text.begin(), text.begin() + 100);
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(read_file(dir / "stream"), expected);
}

TEST_F(HostileTest, TwoMembersOfOneName) {
    const FileBytes twice = LibBytes().stored("dup", "first").stored("mid", "m").stored("dup", "second").bytes;
    put("lib.vnd", twice);
    ASSERT_EQ(vond_call(VOND_EXTRACT, "lib.vnd", {"dup"}), 0);
    EXPECT_EQ(text_of("dup"), "second");                      // the later one wins
    put("dup", "third");
    ASSERT_EQ(vond_call(VOND_ADD, "lib.vnd", {"dup"}), 0);    // both replaced in place
    const int fd = open((dir / "stream").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_EQ(lib_extract_to("lib.vnd", {"dup"}, fd, LibOptions{}).result, 0);
    close(fd);
    EXPECT_EQ(text_of("stream"), "thirdthird");
    EXPECT_EQ(member_names("lib.vnd"), (std::vector<std::string>{"dup", "mid", "dup"}));
    ASSERT_EQ(vond_call(VOND_DELETE, "lib.vnd", {"dup"}), 0);  // both left out
    EXPECT_EQ(member_names("lib.vnd"), (std::vector<std::string>{"mid"}));
}

}  // namespace
}  // namespace vond::test
