// The library manager through Vond, as a host uses it, in a temporary
// current directory with real files: the format written, the order of
// members, the choice of storage, deletion, extraction, the table of
// contents, and what the dispatcher does with empty lists and unknown codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "include/vondapi.h"
#include "platform/globalmem.h"
#include "tests/library/lib_fixture.h"

namespace vond::test {
namespace {

using VondTest = InTempDir;

// Takes the first 64 bytes, the library header that stands before the first member. The argument
// must hold at least that many, since the end iterator is computed without a check.
FileBytes header_bytes(const FileBytes& lib) { return FileBytes(lib.begin(), lib.begin() + 64); }

TEST_F(VondTest, NewLibraryThenReplaceInPlaceAndAppendInReverse) {
    put("a", "first a");
    put("b", "first b");
    put("c", "first c");
    // New members land in the reverse of the list's order: c, b, a is given and a, b, c is read
    // back.
    ASSERT_EQ(vond_call(VOND_ADD, "lib.vnd", {"c", "b", "a"}), 0);
    const FileBytes lib = read_file(dir / "lib.vnd");
    ASSERT_GE(lib.size(), 64u);
    // The length is passed because the text holds zeros: 15 characters, three zeros, CR and LF
    // make 20. Without it the string would end at the first zero, after 15.
    const FileBytes expected_start = bytes_of(std::string("*  VOND File  *\0\0\0\r\n", 20));
    EXPECT_EQ(FileBytes(lib.begin(), lib.begin() + 20), expected_start);
    EXPECT_EQ(lib[58], 0x1A);
    EXPECT_EQ(lib[59], 0x01);
    EXPECT_EQ(FileBytes(lib.begin() + 60, lib.begin() + 64), (FileBytes{1, 0, 1, 0}));  // version 1.1
    EXPECT_EQ(member_names("lib.vnd"), (std::vector<std::string>{"a", "b", "c"}));

    put("x", "x");
    put("b", "second b, longer than the first");
    put("y", "y");
    // One call mixes both rules. The member b exists and keeps its second place with new content,
    // while x and y are new and are appended reversed, as y, x.
    ASSERT_EQ(vond_call(VOND_ADD, "lib.vnd", {"x", "b", "y"}), 0);
    EXPECT_EQ(member_names("lib.vnd"), (std::vector<std::string>{"a", "b", "c", "y", "x"}));
    EXPECT_EQ(header_bytes(read_file(dir / "lib.vnd")), header_bytes(lib));

    // With the file gone, the text checked below can come from nowhere but the library, which
    // shows that the second content replaced the first.
    std::filesystem::remove(dir / "b");
    ASSERT_EQ(vond_call(VOND_EXTRACT, "lib.vnd", {"b"}), 0);
    EXPECT_EQ(text_of("b"), "second b, longer than the first");
}

TEST_F(VondTest, AnUpdateKeepsTheOldHeaderByteForByte) {
    LibBytes old;
    old.bytes[16] = 'Q';                                // after the signature's zero: not compared
    // Copies exactly the 20 characters, without the closing zero, into bytes 20 to 39 of the
    // header.
    std::memcpy(&old.bytes[20], "another maker's text", 20);
    old.bytes[60] = 9;                                   // version 9.9
    old.bytes[62] = 9;
    old.stored("keep.txt", "kept");
    put("lib.vnd", old.bytes);
    put("new.txt", "new");
    ASSERT_EQ(vond_call(VOND_ADD, "lib.vnd", {"new.txt"}), 0);
    const FileBytes now = read_file(dir / "lib.vnd");
    EXPECT_EQ(header_bytes(now), header_bytes(old.bytes));
    // The whole old library, header and member, must be a prefix of the new one: the update may
    // append but not rewrite what it keeps.
    EXPECT_EQ(FileBytes(now.begin(), now.begin() + static_cast<long>(old.bytes.size())), old.bytes);
    EXPECT_EQ(member_names("lib.vnd"), (std::vector<std::string>{"keep.txt", "new.txt"}));
}

TEST_F(VondTest, AMemberIsCompressedOnlyWhenItComesOutSmaller) {
    struct Case {
        const char* name;
        FileBytes data;
        char type;
    };
    // The last two cases stand on either side of the limit. A compressed form as large as the
    // source is stored as 'S', and one byte less is enough for 'L'.
    const Case cases[] = {
        {"empty", {}, 'S'},
        {"noise", pseudo_random(500, 3), 'S'},
        {"text", bytes_of(repeated_text(5000)), 'L'},
        {"as_large", with_compressed_surplus(dir, 0), 'S'},
        {"one_less", with_compressed_surplus(dir, -1), 'L'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, c.data);
        // Each round needs a fresh library. A member left from the round before would stand first,
        // and both h[0] and the offset 90 below would then describe the wrong one.
        std::filesystem::remove(dir / "lib.vnd");
        ASSERT_EQ(vond_call(VOND_ADD, "lib.vnd", {c.name}), 0);
        std::vector<tagModuleHeader> h;
        ASSERT_EQ(lib_table_of_contents("lib.vnd", h), 1);
        EXPECT_EQ(h[0].cPackType, c.type);
        EXPECT_EQ(h[0].dwSize, static_cast<int32_t>(c.data.size()));
        const int32_t packed = c.type == 'S' ? static_cast<int32_t>(c.data.size())
                                             : compressed_size(dir, c.data);
        EXPECT_EQ(h[0].dwPackedSize, packed);
        // The member's data is the whole compressed file, signature included.
        const FileBytes lib = read_file(dir / "lib.vnd");
        // The data starts after the library header and one member header, 64 + 26 = 90, and runs
        // to the end of the file because this is the sole member.
        const FileBytes data(lib.begin() + 90, lib.end());
        // The probe file is read for 'L' cases alone, after compressed_size has run on the same
        // data in this round, so the order of the two steps matters.
        EXPECT_EQ(data, c.type == 'S' ? c.data : read_file(dir / "probe.out"));
        std::filesystem::remove(dir / c.name);
        ASSERT_EQ(vond_call(VOND_EXTRACT, "lib.vnd", {c.name}), 0);
        EXPECT_EQ(read_file(dir / c.name), c.data);
    }
}

TEST_F(VondTest, Delete) {
    const FileBytes abc = LibBytes().stored("a", "1").stored("b", "22").stored("c", "333").bytes;
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> left;
        std::vector<std::string> errors;
    };
    // Errors are written as code and name. A name that matches nothing is reported but fails
    // nothing: with zz and b given, zz is logged, b is still deleted and the result stays 0.
    const Case cases[] = {
        {{"B"}, {"a", "c"}, {}},                            // names are lower-cased
        {{"a", "b", "c"}, {}, {}},
        {{"zz", "b"}, {"a", "c"}, {"7:zz"}},
        {{"zz"}, {"a", "b", "c"}, {"7:zz"}},
    };
    for (const Case& c : cases) {
        // The library is written anew in each round, because the deletion below changes it.
        put("lib.vnd", abc);
        ErrorLog log;
        LibOptions options;
        options.on_error = log.hook();
        EXPECT_EQ(lib_delete("lib.vnd", c.names, options).result, 0);
        EXPECT_EQ(member_names("lib.vnd"), c.left);
        EXPECT_EQ(log.seen, c.errors);
    }
    // Deleting everything leaves the header alone; the bytes kept are the old ones.
    put("lib.vnd", abc);
    ASSERT_EQ(vond_call(VOND_DELETE, "lib.vnd", {"a", "b", "c"}), 0);
    EXPECT_EQ(read_file(dir / "lib.vnd"), header_bytes(abc));
    put("lib.vnd", abc);
    ASSERT_EQ(vond_call(VOND_DELETE, "lib.vnd", {"zz"}), 0);
    // A deletion that matches nothing must give back the same file, byte for byte.
    EXPECT_EQ(read_file(dir / "lib.vnd"), abc);
    // A library that does not exist comes out as a new, empty one.
    ASSERT_EQ(vond_call(VOND_DELETE, "none.vnd", {"a"}), 0);
    EXPECT_EQ(read_file(dir / "none.vnd"), header_bytes(LibBytes().bytes));
}

TEST_F(VondTest, ExtractionRestoresContentAndDateAndReplacesWhatStoodThere) {
    put("short.txt", "short");
    put("empty.txt", "");
    put("text.txt", repeated_text(3000));
    put("pipe.txt", "not for the pipe");
    put("dir.txt", "not for the folder");
    // DOS-style times, which count in steps of two seconds, can hold this value exactly, so the
    // comparison below can ask for equality.
    const time_t when = 1700000000;                    // an even second
    for (const char* n : {"short.txt", "empty.txt", "text.txt", "pipe.txt", "dir.txt"}) set_mtime(dir / n, when);
    ASSERT_EQ(vond_call(VOND_ADD, "lib.vnd", {"*.txt"}), 0);

    // If extraction wrote over the old file without cutting it, the tail of this longer text would
    // remain behind "short".
    put("short.txt", repeated_text(10000));            // longer than the member
    std::filesystem::remove(dir / "empty.txt");
    put("victim", "must stay");
    // Links, to a file, a FIFO and a folder: each replaced, none followed.
    std::filesystem::remove(dir / "text.txt");
    std::filesystem::create_symlink("victim", dir / "text.txt");
    // Opening a FIFO for writing waits for a reader, and there is none here, so an extraction that
    // followed the link could hang instead of failing a check.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::remove(dir / "pipe.txt");
    std::filesystem::create_symlink("fifo", dir / "pipe.txt");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::remove(dir / "dir.txt");
    std::filesystem::create_symlink("sub", dir / "dir.txt");
    ASSERT_EQ(vond_call(VOND_EXTRACT, "lib.vnd", {"short.txt", "EMPTY.TXT", "text.txt", "pipe.txt", "dir.txt"}), 0);

    EXPECT_EQ(text_of("short.txt"), "short");
    EXPECT_EQ(text_of("empty.txt"), "");
    EXPECT_EQ(text_of("text.txt"), repeated_text(3000));
    EXPECT_EQ(text_of("pipe.txt"), "not for the pipe");
    EXPECT_EQ(text_of("dir.txt"), "not for the folder");
    EXPECT_EQ(text_of("victim"), "must stay");
    for (const char* n : {"text.txt", "pipe.txt", "dir.txt"}) EXPECT_FALSE(std::filesystem::is_symlink(dir / n)) << n;
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
    EXPECT_TRUE(names_in(dir / "sub").empty());
    for (const char* n : {"short.txt", "empty.txt", "text.txt"}) EXPECT_EQ(mtime_of(dir / n).tv_sec, when) << n;
    // The full listing also shows that extraction leaves no temporary file behind.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dir.txt", "empty.txt", "fifo", "lib.vnd", "pipe.txt",
                                                              "short.txt", "sub", "text.txt", "victim"}));
}

TEST_F(VondTest, ExtractionOfNamesThatMatchNothingWritesNothing) {
    put("lib.vnd", LibBytes().stored("a.txt", "a").stored("UP.TXT", "stored with capitals").bytes);
    // The requested name is lower-cased but the stored one is compared as it stands, so up.txt
    // does not find UP.TXT. Finding nothing still returns 0.
    EXPECT_EQ(vond_call(VOND_EXTRACT, "lib.vnd", {"zz", "up.txt"}), 0);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"lib.vnd"}));
    EXPECT_EQ(vond_call(VOND_EXTRACT, "missing.vnd", {"a.txt"}), VOND_EXTRACT_CANT_OPEN);
}

TEST_F(VondTest, TableOfContentsBlockIsTheHeadersByteForByte) {
    LibBytes lib;
    // The second name fills all 13 characters and leaves no room for a zero, and its three data
    // bytes are no compressed file. The table of contents still counts it and copies its header
    // unchanged.
    lib.stored("a.txt", "alpha").member('L', 3, 99, "bytes13long!!", {1, 2, 3}, 0x1234, 0x5678);
    lib.stored("z", "");
    put("lib.vnd", lib.bytes);
    // Starts as a value that is no result, so the checks below show that the call sets the handle
    // through the pointer passed as an integer.
    VOND_HGLOBAL h = 0xBEEF;
    ASSERT_EQ(vond_dispatch(VOND_TABLE_OF_CONTENTS, "lib.vnd", reinterpret_cast<intptr_t>(&h)), 3);
    ASSERT_NE(h, 0);
    // Three headers of 26 bytes each, packed without gaps: 78.
    ASSERT_EQ(platform::global_size(h), 78u);
    const auto* block = static_cast<const uint8_t*>(platform::global_lock(h));
    ASSERT_NE(block, nullptr);
    // The headers stand at 64, 64 + 26 + 5 and 64 + 2 * 26 + 5 + 3.
    FileBytes expected;
    for (std::size_t at : {64u, 95u, 124u})
        expected.insert(expected.end(), lib.bytes.begin() + static_cast<long>(at),
                        lib.bytes.begin() + static_cast<long>(at + 26));
    EXPECT_EQ(FileBytes(block, block + 78), expected);
    platform::global_unlock(h);
    EXPECT_EQ(platform::global_free(h), 0);

    // With a null pointer there is nowhere to put a block, and the call just returns the count.
    EXPECT_EQ(vond_dispatch(VOND_TABLE_OF_CONTENTS, "lib.vnd", 0), 3);
    put("empty.vnd", LibBytes().bytes);
    h = 0;
    // An empty library still yields a handle: its block has size 0 but can be locked, which sets
    // it apart from the failure case, where the handle is 0.
    ASSERT_EQ(vond_dispatch(VOND_TABLE_OF_CONTENTS, "empty.vnd", reinterpret_cast<intptr_t>(&h)), 0);
    ASSERT_NE(h, 0);
    EXPECT_EQ(platform::global_size(h), 0u);
    EXPECT_NE(platform::global_lock(h), nullptr);
    EXPECT_EQ(platform::global_free(h), 0);
    // The text is longer than 64 bytes, so the refusal comes from its content and not from its
    // length.
    put("not.vnd", "not a library, but long enough to hold a whole library header......");
    EXPECT_EQ(vond_dispatch(VOND_TABLE_OF_CONTENTS, "not.vnd", reinterpret_cast<intptr_t>(&h)), VOND_ERR_NOT_LIBRARY);
    EXPECT_EQ(vond_dispatch(VOND_TABLE_OF_CONTENTS, "missing.vnd", 0), VOND_ERR_CANT_OPEN);
}

TEST_F(VondTest, MoreMembersThanTheCountHoldsGiveNoBlock) {
    LibBytes lib;
    // The count comes back as a signed 16-bit number, which ends at 32767, so 32768 members are
    // one too many. They carry no data and have distinct names.
    for (int i = 0; i < 32768; ++i) lib.member('S', 0, 0, cat("m", std::to_string(i)), {});
    put("big.vnd", lib.bytes);
    // A nonzero start shows that the failing call clears the handle.
    VOND_HGLOBAL h = 7;
    EXPECT_EQ(vond_dispatch(VOND_TABLE_OF_CONTENTS, "big.vnd", reinterpret_cast<intptr_t>(&h)), VOND_ERR_NO_MEMORY);
    EXPECT_EQ(h, 0);
    // The last member has no data, so cutting 26 bytes removes exactly its header.
    lib.bytes.erase(lib.bytes.end() - 26, lib.bytes.end());   // 32767 members: the largest count
    put("big.vnd", lib.bytes);
    ASSERT_EQ(vond_dispatch(VOND_TABLE_OF_CONTENTS, "big.vnd", reinterpret_cast<intptr_t>(&h)), 32767);
    EXPECT_EQ(platform::global_size(h), 32767u * 26u);
    platform::global_free(h);
}

TEST_F(VondTest, EmptyListsUnknownCodesAndFailedGatheringsTouchNothing) {
    const FileBytes lib = LibBytes().stored("a", "a").bytes;
    put("lib.vnd", lib);
    // The file differs from the member of the same name, so an add that went through by mistake
    // would change the library and fail the comparison at the end.
    put("a", "new a");
    for (int code : {VOND_ADD, VOND_EXTRACT, VOND_DELETE}) {
        EXPECT_EQ(vond_call(static_cast<uint16_t>(code), "lib.vnd", {}), 0) << code;
        EXPECT_EQ(vond_dispatch(static_cast<uint16_t>(code), "new.vnd", 0), 0) << code;   // a null list is an empty one
    }
    EXPECT_EQ(vond_call(VOND_ADD, "lib.vnd", {"nomatch*.x"}), 0);
    // Both names lower-case to a, which makes them duplicates. The call returns 0 and adds
    // neither.
    EXPECT_EQ(vond_call(VOND_ADD, "lib.vnd", {"a", "A"}), 0);       // a duplicate stops the gathering
    for (int code : {4, 99, 0xFFFF}) EXPECT_EQ(vond_call(static_cast<uint16_t>(code), "lib.vnd", {"a"}), 0) << code;
    EXPECT_EQ(read_file(dir / "lib.vnd"), lib);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "lib.vnd"}));
}

TEST_F(VondTest, AFileThatCannotBeAddedLeavesTheLibraryAsItWas) {
    const FileBytes lib = LibBytes().stored("a", "old a").bytes;
    put("lib.vnd", lib);
    put("a", "new a");
    put("b", "b");
    // A list file with one name to a line, passed below as @list. The first two files exist and
    // could be added; the third does not.
    put("list", "a\nb\nmissing\n");
    ErrorLog log;
    LibOptions options;
    options.on_error = log.hook();
    EXPECT_EQ(lib_add("lib.vnd", {"@list"}, options).result, VOND_ERR_FATAL);
    EXPECT_EQ(read_file(dir / "lib.vnd"), lib);
    // Two errors follow in order: code 4 names the file that is missing, then code 5 comes without
    // a name.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"4:./missing", "5:"}));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b", "lib.vnd", "list"}));
    // The next update counts from zero again.
    EXPECT_EQ(vond_call(VOND_ADD, "lib.vnd", {"a", "b"}), 0);
    EXPECT_EQ(member_names("lib.vnd"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(VondTest, ALibraryThatCanBeNeitherOpenedNorCreated) {
    // The folder is still empty, so the pattern matches nothing and the call returns 0 before the
    // library's impossible path matters. Once a exists, the same path gives an error.
    EXPECT_EQ(vond_call(VOND_ADD, "nodir/lib.vnd", {"*"}), 0);   // nothing gathered
    put("a", "a");
    EXPECT_EQ(vond_call(VOND_ADD, "nodir/lib.vnd", {"a"}), VOND_ERR_CANT_OPEN);
    std::filesystem::create_directory(dir / "adir");
    EXPECT_EQ(vond_call(VOND_ADD, "adir", {"a"}), VOND_ERR_CANT_OPEN);
    // Deletion creates a library that does not exist, but a folder standing under that name is an
    // error, and nothing may be left inside it.
    EXPECT_EQ(vond_call(VOND_DELETE, "adir", {"a"}), VOND_ERR_CANT_OPEN);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "adir"));
}

}  // namespace
}  // namespace vond::test
