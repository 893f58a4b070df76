// Gathering names into one call's file list: wildcard searches, response
// files, member names, duplicates, and names that can't be members.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>

#include "include/vondapi.h"
#include "library/vond_internal.h"
#include "tests/library/lib_fixture.h"

namespace vond::test {
namespace {

// Every gather() call starts a fresh list, but the log and the options last for the whole test. A
// test that checks log.seen twice therefore clears it in between.
class GatherTest : public InTempDir {
protected:
    GatherTest() { options.on_error = log.hook(); }

    // The entries in list order, as "path|disk name|member name".
    std::vector<std::string> gather(const std::vector<std::string>& args, LibOp op, int expected) {
        LibCall call(options);
        EXPECT_EQ(LibGetFiles(call, args, op), expected);
        // The count must agree with the list after failures too: a gathering that returns a
        // negative result can still leave entries behind.
        EXPECT_EQ(call.nFileCount, LibQueryCount(call));
        std::vector<std::string> out;
        // The list runs newest first, so the expected vectors below read backwards: the last name
        // gathered is at the front.
        for (tagLibFile* e = LibFirstNode(call); e; e = LibNextNode(call, e))
            out.push_back(cat(e->dir, "|", e->disk_name, "|", e->szFileName));
        return out;
    }

    // Declared before options because the hook kept there points to this log, which must be
    // destroyed after it.
    ErrorLog log;
    LibOptions options;
};

TEST_F(GatherTest, AWildcardFindsVisibleRegularFilesWithMemberNames) {
    std::filesystem::create_directory(dir / "sub");
    for (const char* n : {"B.TXT", "a.txt", "c.dat", ".hidden.txt", "much_too_long.txt", "sub/d.txt", "noext"})
        put(n, "x");
    // This directory and the fifo below fit "*.txt" but are not regular files, so neither may show
    // up. The symlink leads to a regular file and does count.
    std::filesystem::create_directory(dir / "dir.txt");
    std::filesystem::create_symlink("a.txt", dir / "link.txt");
    mkfifo((dir / "fifo.txt").c_str(), 0600);

    // much_too_long.txt has 17 characters where a member name holds 12, so it is reported as error
    // 10 and left out, while the other matches are still gathered.
    EXPECT_EQ(gather({"*.txt"}, LibOp::kAdd, 3),
              (std::vector<std::string>{".|link.txt|link.txt", ".|B.TXT|b.txt", ".|a.txt|a.txt"}));
    EXPECT_EQ(log.seen, (std::vector<std::string>{"10:./much_too_long.txt"}));
    log.seen.clear();
    // NOEXT.* finds noext, a name with no dot at all, and the pattern without a match costs only
    // its own error 7: the result is still the 2 files found.
    EXPECT_EQ(gather({"sub/*.*", "nomatch*", "NOEXT.*"}, LibOp::kAdd, 2),
              (std::vector<std::string>{".|noext|noext", "sub|d.txt|d.txt"}));
    EXPECT_EQ(log.seen, (std::vector<std::string>{"7:nomatch*"}));
    // Backslashes separate directories and capitals match, but the entry carries the name as it is
    // on disk, which is the one that can be opened.
    EXPECT_EQ(gather({"sub\\D.TXT"}, LibOp::kAdd, 1), (std::vector<std::string>{"sub|d.txt|d.txt"}));
    EXPECT_EQ(gather({(dir / "sub/d.txt")}, LibOp::kAdd, 1),
              (std::vector<std::string>{cat(dir.path(), "/sub|d.txt|d.txt")}));
    // Paths have no limit of their own, only member names do.
    const std::string deep = cat(dir.path(), "/", std::string(100, 'd'), "/", std::string(150, 'e'));
    std::filesystem::create_directories(deep);
    write_file(cat(deep, "/deep.txt"), bytes_of("deep"));
    EXPECT_EQ(gather({cat(deep, "/*")}, LibOp::kAdd, 1), (std::vector<std::string>{cat(deep, "|deep.txt|deep.txt")}));
    EXPECT_EQ(vond_call(VOND_ADD, "lib.vnd", {cat(deep, "\\DEEP.TXT")}), 0);
    EXPECT_EQ(member_names("lib.vnd"), (std::vector<std::string>{"deep.txt"}));
}

TEST_F(GatherTest, Utf8FileNamesBecomeCp437MembersWhileFilesKeepTheirOwn) {
    for (const char* n : {"Caf\xC3\xA9.txt", "plain.txt", "x\xE2\x82\xAC.txt"}) put(n, "x");
    put("list", "Caf\xC3\xA9.txt\r\nx\xE2\x82\xAC.txt\r\n");
    // The euro sign has no code page 437 form, so that file has no member name.
    options.utf8_names = true;
    EXPECT_EQ(gather({"*.txt"}, LibOp::kAdd, 2),
              (std::vector<std::string>{".|plain.txt|plain.txt", ".|Caf\xC3\xA9.txt|caf\x82.txt"}));
    EXPECT_EQ(log.seen, (std::vector<std::string>{"10:./x\xE2\x82\xAC.txt"}));
    log.seen.clear();
    // A name from a response file is reported as the list spells it, without the "./" that a
    // wildcard match gets.
    EXPECT_EQ(gather({"@list"}, LibOp::kAdd, 1), (std::vector<std::string>{".|Caf\xC3\xA9.txt|caf\x82.txt"}));
    EXPECT_EQ(log.seen, (std::vector<std::string>{"10:x\xE2\x82\xAC.txt"}));
    log.seen.clear();
    // A '?' is one character of the code page, two bytes of UTF-8 or one.
    EXPECT_EQ(gather({"Caf?.txt", "plai?.txt"}, LibOp::kAdd, 2),
              (std::vector<std::string>{".|plain.txt|plain.txt", ".|Caf\xC3\xA9.txt|caf\x82.txt"}));
    // Two '?' ask for two characters, and the é is one, although it takes two bytes on disk.
    EXPECT_EQ(gather({"Caf??.txt"}, LibOp::kAdd, -3), std::vector<std::string>{});
    LibOptions o = options;
    o.on_error = nullptr;
    ASSERT_EQ(lib_add("lib.vnd", {"C*.txt"}, o).result, 0);
    EXPECT_EQ(member_names("lib.vnd"), (std::vector<std::string>{"caf\x82.txt"})) << "the file was opened by its own name";
}

TEST_F(GatherTest, ADuplicateAmongMatchesStopsTheGathering) {
    std::filesystem::create_directory(dir / "sub");
    for (const char* n : {"a.txt", "b.txt", "sub/a.txt", "z.txt"}) put(n, "x");
    // The wildcard's first match is a.txt again, which ends the gathering with -1: b.txt and z.txt
    // never enter the list, and the first a.txt stays in it.
    EXPECT_EQ(gather({"a.txt", "*.txt", "z.txt"}, LibOp::kAdd, -1), (std::vector<std::string>{".|a.txt|a.txt"}));
    EXPECT_EQ(log.seen, (std::vector<std::string>{"1:a.txt"}));
    log.seen.clear();
    // Duplicates are judged by member name, not by path: sub/a.txt and a.txt would both become
    // a.txt.
    EXPECT_EQ(gather({"b.txt", "sub/a.txt", "a.txt"}, LibOp::kAdd, -1).size(), 2u);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"1:a.txt"}));
}

// A directory that is there and can't be read says why, as a file that
// can't be opened does: not as a pattern that matched nothing.
TEST_F(GatherTest, ADirectoryThatCantBeReadSaysWhy) {
    put("a.txt", "x");
    // The body runs in a forked child, where a failed EXPECT would not reach this process, so each
    // outcome has its own exit status: 100 for a failed setup, 1 for a wrong result, 2 for a wrong
    // error.
    const int result = within(10, [&] {
        // No descriptor left for the directory.
        const struct rlimit few = {64, 64};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 100;
        // The descriptors are left open on purpose, so that the table is full when the directory
        // is to be opened.
        while (open("a.txt", O_RDONLY) >= 0) {
        }
        LibCall call(options);
        if (LibGetFiles(call, {"*.txt"}, LibOp::kAdd) != kGatherNothing) return 1;
        if (log.causes.size() != 1 || log.causes[0].number != kErrCantOpen || log.causes[0].error != -EMFILE)
            return 2;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(GatherTest, MemberNamesAreTakenWholeLowerCasedAndOnce) {
    // Unlike an add, an extract reports a duplicate and goes on: "ok" comes after it and is still
    // gathered. A name with a directory is refused, since it has to be a member's name.
    EXPECT_EQ(gather({"Foo.Txt", "foo.txt", "sub/a.txt", "averylongname.txt", "ok"}, LibOp::kExtract, 2),
              (std::vector<std::string>{"|ok|ok", "|Foo.Txt|foo.txt"}));
    EXPECT_EQ(log.seen, (std::vector<std::string>{"1:foo.txt", "10:sub/a.txt", "10:averylongname.txt"}));
    EXPECT_EQ(gather({}, LibOp::kDelete, -3), std::vector<std::string>{});
    // Matching DOS-wise, wildcards stay patterns and capitals match.
    options.match = Match::kDos;
    LibCall call(options);
    ASSERT_EQ(LibGetFiles(call, {"*.TXT", "Exact"}, LibOp::kExtract), 2);
    EXPECT_NE(CmdLineFile(call, "UPPER.TXT"), nullptr);
    EXPECT_NE(CmdLineFile(call, "exact"), nullptr);
    EXPECT_EQ(CmdLineFile(call, "other.dat"), nullptr);
}

TEST_F(GatherTest, LookupsAreExactAndNameBytesWithoutAZeroMatchNothing) {
    LibCall call(options);
    ASSERT_EQ(LibGetFiles(call, {"name.txt", "twelve12.txt"}, LibOp::kExtract), 2);
    EXPECT_NE(CmdLineFile(call, "name.txt"), nullptr);
    EXPECT_EQ(CmdLineFile(call, "NAME.TXT"), nullptr);
    // The first 12 bytes spell a gathered name and the 13th is not zero, so a comparison that
    // stopped after 12 would wrongly find it.
    const char no_zero[13] = {'t', 'w', 'e', 'l', 'v', 'e', '1', '2', '.', 't', 'x', 't', 'x'};
    EXPECT_EQ(CmdLineFile(call, no_zero), nullptr);
    // An entry not in the list has no next one; nor has the last.
    tagLibFile stranger{};
    EXPECT_EQ(LibNextNode(call, &stranger), nullptr);
    tagLibFile* first = LibFirstNode(call);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LibNextNode(call, LibNextNode(call, first)), nullptr);
    LibClearList(call);
    EXPECT_EQ(LibFirstNode(call), nullptr);
    EXPECT_EQ(LibQueryCount(call), 0);
}

TEST_F(GatherTest, ResponseFilesAreReadInDosTextMode) {
    // Too long for a line of a response file: the error names list.rsp, not the line, and the
    // lines after it are still read.
    const std::string long_line(5000, 'x');
    // The 0x1A ends the text, so after.txt is never seen. The literal is split there because the
    // hex escape would otherwise take in the "af" of "after". Wildcards and @ inside a list are
    // plain names: neither is expanded or followed.
    put("list.rsp", cat("one.txt\r\n; a comment\r\n\r\n\nsub\\Two.Txt\nother/three\n", long_line,
                        "\nwild*.?\n@nested\nbad/much_too_long.txt\nlast.txt\x1A" "after.txt\n"));
    // A last line without a line feed still counts.
    put("tail.rsp", "sub/no_lf.txt");
    EXPECT_EQ(gather({"@list.rsp", "@tail.rsp", "@missing.rsp"}, LibOp::kAdd, 7),
              (std::vector<std::string>{"sub|no_lf.txt|no_lf.txt", ".|last.txt|last.txt", ".|@nested|@nested",
                                        ".|wild*.?|wild*.?", "other|three|three", "sub|Two.Txt|two.txt",
                                        ".|one.txt|one.txt"}));
    // A response file that can't be read is told with its cause, the rest gathered.
    EXPECT_EQ(log.seen, (std::vector<std::string>{"10:list.rsp", "10:bad/much_too_long.txt", "4:missing.rsp"}));
    EXPECT_EQ(log.causes.back().subject, Subject::kListFile);
    EXPECT_EQ(log.causes.back().error, -ENOENT);
}

}  // namespace
}  // namespace vond::test
