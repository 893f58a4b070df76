// The core's options as the command-line tool uses them: a target
// directory by descriptor, reports per member, dry runs, keeping existing
// files, DOS-wise selections, members to a descriptor, and the test walk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "include/vondapi.h"
#include "tests/library/lib_fixture.h"

namespace vond::test {
namespace {

// Sets up a source folder with two files, an empty target folder and options that turn each member
// report into a line of text, which the tests compare whole. The tests choose the folder to work
// on by pointing options.dir_fd at src_fd or out_fd. Options and reports live through a whole
// test, so a test clears the reports between steps and resets the options it no longer wants.
class CoreTest : public InTempDir {
protected:
    // The base class goes first, because the folders are made below its temporary directory.
    void SetUp() override {
        InTempDir::SetUp();
        std::filesystem::create_directories(dir / "src");
        std::filesystem::create_directories(dir / "out");
        // The mixed case is deliberate: the member is named text.txt while the path in the report
        // keeps the spelling on disk, ./Text.TXT.
        write_file(dir / "src/Text.TXT", bytes_of(repeated_text(4000)));
        write_file(dir / "src/b.bin", bytes_of("bee"));
        src_fd = open((dir / "src").c_str(), O_RDONLY | O_DIRECTORY);
        out_fd = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
        // A line holds name, size, method and outcome, then the path if there is one, as in "b.bin
        // 3 S added ./b.bin". A deletion has no path and ends after the outcome.
        options.report = [this](const MemberReport& r) {
            reports.push_back(cat(r.name, " ", std::to_string(r.size), " ", std::string(1, r.method), " ",
                                  outcome_name(r.outcome), r.path ? cat(" ", r.path) : std::string()));
        };
    }
    // The descriptors are closed before the base class ends its part. They are read from the
    // fields, so a test that reopens a folder must store the new descriptor there.
    void TearDown() override {
        close(src_fd);
        close(out_fd);
        InTempDir::TearDown();
    }

    int src_fd = -1, out_fd = -1;
    LibOptions options;
    std::vector<std::string> reports;
};

// A dry run must report just what the real run reports, yet write nothing. The test does one after
// the other and compares both with the same list.
TEST_F(CoreTest, ReportsAndDryRunsOfUpdates) {
    options.dir_fd = src_fd;
    options.dry_run = true;
    EXPECT_EQ(lib_add("lib.vnd", {"*"}, options).result, 0);
    EXPECT_FALSE(exists(dir / "lib.vnd"));              // not even created
    const std::vector<std::string> added = {"text.txt 4000 L added ./Text.TXT", "b.bin 3 S added ./b.bin"};
    EXPECT_EQ(reports, added);
    reports.clear();
    options.dry_run = false;
    const LibResult r = lib_add("lib.vnd", {"*"}, options);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.gathered, 2);
    EXPECT_EQ(reports, added);
    const FileBytes lib = read_file(dir / "lib.vnd");

    reports.clear();
    options.dry_run = true;
    EXPECT_EQ(lib_add("lib.vnd", {"b.bin"}, options).result, 0);
    EXPECT_EQ(lib_delete("lib.vnd", {"text.txt"}, options).result, 0);
    // Both dry runs work on the library as it stands, so b.bin counts as replaced and no longer as
    // added. The bytes saved before are then compared to show that neither run wrote.
    EXPECT_EQ(reports, (std::vector<std::string>{"b.bin 3 S replaced ./b.bin", "text.txt 4000 L deleted"}));
    EXPECT_EQ(read_file(dir / "lib.vnd"), lib);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"lib.vnd", "out", "src"}));
}

TEST_F(CoreTest, ExtractionIntoADirectoryKeepingOrReplacingFiles) {
    options.dir_fd = src_fd;
    ASSERT_EQ(lib_add("lib.vnd", {"*"}, options).result, 0);
    reports.clear();
    // The same options now serve the extraction, so the folder has to change from the source to
    // the target.
    options.dir_fd = out_fd;
    options.match = Match::kDos;
    write_file(dir / "out/b.bin", bytes_of("mine"));
    options.overwrite = Overwrite::kSkip;
    options.dry_run = true;
    EXPECT_EQ(lib_extract("lib.vnd", {"*"}, options).result, 0);
    // Only the file put there by hand may be present: the dry run reports text.txt as extracted
    // without making it.
    EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"b.bin"}));
    options.dry_run = false;
    EXPECT_EQ(lib_extract("lib.vnd", {"*"}, options).result, 0);
    EXPECT_EQ(read_file(dir / "out/b.bin"), bytes_of("mine"));
    EXPECT_EQ(read_file(dir / "out/text.txt"), bytes_of(repeated_text(4000)));
    const std::vector<std::string> skip_run = {"text.txt 4000 L extracted", "b.bin 3 S exists"};
    // The reports are not cleared between the dry run and the real one, so the same two lines must
    // come twice.
    std::vector<std::string> expected = skip_run;
    expected.insert(expected.end(), skip_run.begin(), skip_run.end());
    EXPECT_EQ(reports, expected);
    reports.clear();
    options.overwrite = Overwrite::kReplace;
    // The pattern is in capitals and the member is b.bin, so this also shows that DOS matching
    // ignores case.
    EXPECT_EQ(lib_extract("lib.vnd", {"B.*"}, options).result, 0);
    EXPECT_EQ(read_file(dir / "out/b.bin"), bytes_of("bee"));
    EXPECT_EQ(reports, (std::vector<std::string>{"b.bin 3 S extracted"}));
}

TEST_F(CoreTest, MembersToADescriptorInLibraryOrderAndTheTestWalk) {
    options.dir_fd = src_fd;
    ASSERT_EQ(lib_add("lib.vnd", {"*"}, options).result, 0);
    reports.clear();
    options.match = Match::kDos;
    const int fd = open((dir / "stream").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // The arguments name b.bin first, but the bytes must come in the order of the library, where
    // text.txt lies before it.
    EXPECT_EQ(lib_extract_to("lib.vnd", {"b.bin", "*.txt"}, fd, options).result, 0);
    close(fd);
    EXPECT_EQ(read_file(dir / "stream"), bytes_of(cat(repeated_text(4000), "bee")));
    reports.clear();
    EXPECT_EQ(lib_test("lib.vnd", {"*"}, options).result, 0);
    EXPECT_EQ(reports, (std::vector<std::string>{"text.txt 4000 L tested", "b.bin 3 S tested"}));
    // A cut library fails its test where the cut lies.
    FileBytes lib = read_file(dir / "lib.vnd");
    // The library header ends at 64 and the first member header at 64 + 26 = 90, so a cut at 120
    // leaves 30 bytes of the packed text. That member fails, and the walk does not go on to report
    // b.bin.
    lib.resize(120);
    write_file(dir / "cut.vnd", lib);
    reports.clear();
    EXPECT_EQ(lib_test("cut.vnd", {"*"}, options).result, -3);
    EXPECT_EQ(reports, (std::vector<std::string>{"text.txt 4000 L failed"}));
}

TEST_F(CoreTest, ExtractedFilesTakeTheirNamesInUtf8WhenAsked) {
    // Byte 0x82 is an e with an acute accent in the DOS code page 437. In UTF-8 the same letter is
    // C3 A9, the name expected on disk.
    put("lib.vnd", LibBytes().stored("caf\x82.txt", "coffee").stored("b.bin", "bee").bytes);
    options.dir_fd = out_fd;
    options.match = Match::kDos;
    options.utf8_names = true;
    for (int workers : {1, 3}) {
        options.workers = workers;
        options.worker_min_size = 0;        // every member through a worker too
        reports.clear();
        EXPECT_EQ(lib_extract("lib.vnd", {"*"}, options).result, 0) << workers;
        EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"b.bin", "caf\xC3\xA9.txt"})) << workers;
        EXPECT_EQ(read_file(dir / "out/caf\xC3\xA9.txt"), bytes_of("coffee"));
        EXPECT_EQ(reports, (std::vector<std::string>{"caf\x82.txt 6 S extracted", "b.bin 3 S extracted"}))
            << "reports name the members as stored";
        // Removing the folder leaves out_fd on a directory that no longer has a name. The new
        // folder needs a new descriptor, in the field for TearDown and in the options for the next
        // round.
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directories(dir / "out");
        close(out_fd);
        out_fd = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
        options.dir_fd = out_fd;
    }
}

TEST_F(CoreTest, TheGatheringAloneTellsTheErrorsOfAnAddAndWritesNothing) {
    options.dir_fd = src_fd;
    write_file(dir / "src/list", bytes_of("b.bin\r\nmissing.txt\r\n"));
    std::vector<std::string> errors;
    options.on_error = [&](const LibErrorInfo& e) { errors.push_back(cat(std::to_string(e.number), " ", e.name ? e.name : "")); };
    // The count of 3 is one file for *.txt plus the two names in the list. The missing one is
    // counted without an error at this stage, and *.none adds nothing but its warning.
    EXPECT_EQ(lib_gather({"*.txt", "@list", "*.none"}, options), 3) << "listed names count, found or not";
    EXPECT_EQ(errors, (std::vector<std::string>{"7 *.none"}));
    errors.clear();
    // Two arguments that differ only in case name the same file, which makes the gathering fail
    // and not count it twice.
    EXPECT_EQ(lib_gather({"b.bin", "B.BIN"}, options), -1);
    EXPECT_EQ(errors, (std::vector<std::string>{"1 b.bin"})) << "the name found on disk";
    EXPECT_EQ(lib_gather({}, options), -3);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out", "src"}));
}

// A command whole or nothing: an error that the caller says fails it, in the
// gathering or in the update, leaves the library as it was, and a library
// that was not there is not made.  Without the caller's say (Vond) the
// update goes on past what the gathering passed over, and makes the library
// first.
TEST_F(CoreTest, ACommandThatFailsLeavesTheLibraryAsItWasAndMakesNone) {
    options.dir_fd = src_fd;
    write_file(dir / "src/twice", bytes_of("b.bin\nB.BIN\n"));
    write_file(dir / "src/gone", bytes_of("b.bin\ngone.txt\n"));
    ASSERT_EQ(lib_add("old.vnd", {"Text.TXT"}, options).result, 0);
    const FileBytes old = read_file(dir / "old.vnd");
    // As the tool has it: a pattern that matches nothing is passed over.
    options.fails_command = [](const LibErrorInfo& e) {
        return e.number != kWarnChanged && !(e.number == kErrNoMatch && e.name && std::strchr(e.name, '*'));
    };
    struct Case {
        const char* what;
        bool add;
        std::vector<std::string> args;
        // The results expected with the existing library and with one that is not there. A 0 in
        // on_old means that the case is not run on the existing library.
        int16_t on_old, on_missing;
        bool in_gathering;      // failed before the update began: no file read, no member reported
    };
    const Case cases[] = {
        {"a file named that is not there", true, {"b.bin", "missing.txt"}, VOND_ERR_FATAL, VOND_ERR_FATAL, true},
        {"a name twice in a list", true, {"@twice"}, VOND_ERR_FATAL, VOND_ERR_FATAL, true},
        {"a listed file that is not there", true, {"@gone"}, VOND_ERR_FATAL, VOND_ERR_FATAL, false},
        {"a name no member has", false, {"text.txt", "zz.txt"}, VOND_ERR_FATAL, VOND_ERR_CANT_OPEN, false},
        {"a deletion from a library that is not there", false, {"text.txt"}, 0, VOND_ERR_CANT_OPEN, false},
    };
    for (const Case& c : cases) {
        for (const char* lib : {"old.vnd", "new.vnd"}) {
            SCOPED_TRACE(cat(c.what, ", ", lib));
            const bool there = std::strcmp(lib, "old.vnd") == 0;
            // The deletion of text.txt would succeed on old.vnd and change it, which would spoil
            // the comparison with the saved bytes.
            if (there && c.on_old == 0) continue;
            reports.clear();
            const LibResult r = c.add ? lib_add(lib, c.args, options) : lib_delete(lib, c.args, options);
            EXPECT_EQ(r.result, there ? c.on_old : c.on_missing);
            // Reports are checked only here: a command that fails later may already have reported
            // members before it gave up.
            if (c.in_gathering) {
                EXPECT_EQ(reports, std::vector<std::string>{});
            }
            EXPECT_EQ(read_file(dir / "old.vnd"), old);
            // The list is the same for both libraries: new.vnd must not appear, nor a temporary
            // file.
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"old.vnd", "out", "src"}));
        }
    }
    EXPECT_EQ(lib_add("new.vnd", {"b.bin", "*.none"}, options).result, 0) << "what the caller passes over";
    EXPECT_EQ(member_names("new.vnd"), std::vector<std::string>{"b.bin"});

    // Without the callback, a missing file named directly no longer fails the add, and b.bin still
    // goes in.
    options.fails_command = nullptr;
    EXPECT_EQ(lib_add("v.vnd", {"b.bin", "missing.txt"}, options).result, 0);
    EXPECT_EQ(member_names("v.vnd"), std::vector<std::string>{"b.bin"});
    // The add fails on the listed file, but by then the new library has been made. It stays as the
    // bare header of 64 bytes, like the one left by a deletion that finds nothing.
    EXPECT_EQ(lib_add("w.vnd", {"@gone"}, options).result, VOND_ERR_FATAL);
    EXPECT_EQ(lib_delete("x.vnd", {"zz.txt"}, options).result, 0);
    for (const char* made : {"w.vnd", "x.vnd"}) EXPECT_EQ(std::filesystem::file_size(dir / made), 64u) << made;
}

TEST_F(CoreTest, MembersIntoMemoryInLibraryOrderAndNeverPastItsEnd) {
    options.dir_fd = src_fd;
    ASSERT_EQ(lib_add("lib.vnd", {"*"}, options).result, 0);
    options.match = Match::kDos;
    const std::string want = cat(repeated_text(4000), "bee");
    for (int workers : {1, 3}) {
        options.workers = workers;
        options.worker_min_size = 0;
        std::string dst(want.size(), '\0');
        // A value that can't be right, so that the check below proves the call has set it.
        std::size_t written = 99;
        EXPECT_EQ(lib_extract_to_memory("lib.vnd", {"b.bin", "*.txt"}, reinterpret_cast<uint8_t*>(dst.data()),
                                        dst.size(), written, options).result, 0);
        EXPECT_EQ(written, want.size());
        EXPECT_EQ(dst, want);
        // The call is told of 4002 bytes, one less than the 4003 needed. The four extra ones
        // behind them are a guard whose marks must still be there afterwards.
        std::string small(want.size() - 1 + 4, '#');
        std::vector<int> errors;
        options.on_error = [&](const LibErrorInfo& e) { errors.push_back(e.error); };
        EXPECT_EQ(lib_extract_to_memory("lib.vnd", {"*"}, reinterpret_cast<uint8_t*>(small.data()), want.size() - 1,
                                        written, options).result, -3);
        EXPECT_EQ(small.substr(want.size() - 1), "####") << "nothing past the end";
        EXPECT_NE(std::find(errors.begin(), errors.end(), -EFBIG), errors.end());
        // The callback holds a reference to the errors of this round, which end with it, so it
        // must be gone before the next round's first call.
        options.on_error = nullptr;
    }
}

TEST_F(CoreTest, AFifoAtAMemberNameTakesTheBytesAndIsNeverReplaced) {
    // One member for each outcome: a FIFO with a reader takes the bytes, a FIFO without one is an
    // error, and so is a directory at the member's name.
    put("lib.vnd", LibBytes().stored("pipe", "bytes for the pipe").stored("lonely", "no reader").stored("adir", "x")
                       .bytes);
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        ASSERT_EQ(mkfifo((dir / "out/pipe").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((dir / "out/lonely").c_str(), 0600), 0);
        std::filesystem::create_directory(dir / "out/adir");
        // The read end must be open before the extraction, and non-blocking, as no writer is there
        // yet to let a plain open return.
        const int reader = open((dir / "out/pipe").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ErrorLog log;
        options.dir_fd = out_fd;
        options.workers = workers;
        options.on_error = log.hook();
        // The two failures decide the result, but they don't keep the pipe from getting its bytes.
        EXPECT_EQ(lib_extract("lib.vnd", {"pipe", "lonely", "adir"}, options).result, -3);
        char got[64] = {};
        // The text is 18 bytes long and the buffer starts as zeros, so what was read ends in a
        // zero and can be compared as a string.
        EXPECT_EQ(read(reader, got, sizeof got), 18);
        close(reader);
        EXPECT_STREQ(got, "bytes for the pipe");
        EXPECT_EQ(log.seen, (std::vector<std::string>{"4:lonely", "4:adir"}));
        EXPECT_TRUE(std::filesystem::is_fifo(dir / "out/pipe"));
        EXPECT_TRUE(std::filesystem::is_fifo(dir / "out/lonely"));
        EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"adir", "lonely", "pipe"}));
        // The next round makes all three names anew, and mkfifo fails on a name that is taken.
        std::filesystem::remove_all(dir / "out/adir");
        std::filesystem::remove(dir / "out/pipe");
        std::filesystem::remove(dir / "out/lonely");
    }
}

}  // namespace
}  // namespace vond::test
