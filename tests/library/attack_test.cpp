// What an attacker or a fault can do to the library manager, each case with
// the bytes or the file system state that once got through: links at the
// library's name, names swapped while a member is written, lying sizes,
// sparse libraries of zeros, updates through links and by other users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "include/vondapi.h"
#include "platform/output.h"
#include "tests/library/lib_fixture.h"

namespace vond::test {
namespace {

using AttackTest = InTempDir;

// Each case plants a relative link in the temporary directory and then updates through it. The
// library must appear where the link leads, or the call must fail, and in both outcomes the link
// itself has to survive.
TEST_F(AttackTest, ADanglingLinkAtTheLibrarysNameIsFollowedToWhereItLeads) {
    put("a.txt", "a");
    std::filesystem::create_directory(dir / "real");
    struct Case {
        const char* what;
        uint16_t code;
        const char* link;           // the link's text, from the library's name
        int16_t result;
        // Null marks a case that must fail. It also picks the link's name below and switches off
        // the look at the members.
        const char* made;           // the library made there, or null
    };
    const Case cases[] = {
        {"add through a dangling link", VOND_ADD, "real/lib.vl", 0, "real/lib.vl"},
        {"delete through a dangling link", VOND_DELETE, "real/del.vl", 0, "real/del.vl"},
        {"a link into a folder that does not exist", VOND_ADD, "nowhere/x.vl", VOND_ERR_CANT_OPEN, nullptr},
        {"a link to itself", VOND_ADD, "self.vl", VOND_ERR_CANT_OPEN, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A link to itself works only if its name equals its text, so that case needs the name
        // self.vl. The cases that make a library share lib.vl, and the one left over takes
        // lost.vl.
        const std::string name = c.made ? "lib.vl" : std::string(c.link) == "self.vl" ? "self.vl" : "lost.vl";
        std::filesystem::remove(dir / name);
        std::filesystem::create_symlink(c.link, dir / name);
        const std::vector<std::string> list = {c.code == VOND_ADD ? "a.txt" : "a.txt"};
        // The lambda turns the comparison into 0 for the expected result and 1 for another, so the
        // outer 0 means that the call returned what the case asks for.
        EXPECT_EQ(within(10, [&] { return vond_call(c.code, name, list) == c.result ? 0 : 1; }), 0);
        EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << "the link stays a link";
        if (c.made) {
            // Deleting from a library that is not there succeeds and makes an empty one, hence the
            // empty list for the delete case.
            EXPECT_EQ(member_names(dir / c.made),
                      c.code == VOND_ADD ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{});
            std::filesystem::remove(dir / c.made);
        }
        std::filesystem::remove(dir / name);
    }
    // Each round has removed its link and its library, so a further name here would be something
    // that a call left beside the link.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "real"}));
}

TEST_F(AttackTest, AnUpdateThroughALinkUpdatesTheFileItLeadsToKeepingItsModeAndOwner) {
    std::filesystem::create_directory(dir / "real");
    put("a.txt", "a");
    put("b.txt", "b");
    ASSERT_EQ(vond_call(VOND_ADD, "real/lib.vl", {"a.txt"}), 0);
    // The mode is set by hand after the library is made, so that the update has to carry it over
    // and can't just arrive at it by creating a file.
    ASSERT_EQ(chmod((dir / "real/lib.vl").c_str(), 0640), 0);
    // An owner and a group that differ, so that the two can't change places
    // unseen.
    const bool root = geteuid() == 0;
    // Giving a file to another user needs root. Run by an ordinary user, the test still checks the
    // link, the members and the mode, but not the ids.
    if (root) {
        ASSERT_EQ(chown((dir / "real/lib.vl").c_str(), 1000, 2000), 0);
    }
    std::filesystem::create_symlink("real/lib.vl", dir / "link.vl");
    ASSERT_EQ(vond_call(VOND_ADD, "link.vl", {"b.txt"}), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.vl"));
    EXPECT_EQ(member_names(dir / "real/lib.vl"), (std::vector<std::string>{"a.txt", "b.txt"}));
    struct stat st {};
    ASSERT_EQ(stat((dir / "real/lib.vl").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1000u) << "an update by root leaves the library its owner";
        EXPECT_EQ(st.st_gid, 2000u);
    }
    // The update may leave no temporary file in the folder the link leads to.
    EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"lib.vl"});
}

// A FIFO at a member's name is written in place, not replaced. Here a second thread keeps
// exchanging that FIFO with a link to an outside file, so that a check of the name followed by a
// separate open of it could end up writing to the outside file.
TEST_F(AttackTest, ANameSwappedWhileAMemberIsWrittenInPlaceNeverReachesAnOutsideFile) {
    std::filesystem::create_directories(dir / "out");
    put("outside", "the outside file");
    put("lib.vnd", LibBytes().stored("pipe", "bytes for the pipe").bytes);
    LibOptions options;
    options.dir_fd = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
    // The two kinds need different defences: a symbolic link can be told by its type, while a hard
    // link looks like any regular file, and a write in place through it changes the outside file.
    for (const char* kind : {"symlink", "hard link"}) {
        SCOPED_TRACE(kind);
        for (int round = 0; round < 100; ++round) {
            // After a round either name may hold the FIFO or the link, so both must go before they
            // are made anew.
            std::filesystem::remove(dir / "out/pipe");
            std::filesystem::remove(dir / "out/alt");
            ASSERT_EQ(mkfifo((dir / "out/pipe").c_str(), 0600), 0);
            // Opened non-blocking, the read end does not wait for a writer. While it stays open, a
            // writer that opens the FIFO non-blocking finds a reader and is not refused with
            // ENXIO.
            const int reader = open((dir / "out/pipe").c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            if (std::string(kind) == "symlink") std::filesystem::create_symlink(dir / "outside", dir / "out/alt");
            else std::filesystem::create_hard_link(dir / "outside", dir / "out/alt");
            std::atomic<bool> stop{false};
            std::atomic<int> swaps{0};
            // The exchange is atomic, so both names exist at every moment and only what they lead
            // to changes. The extractions start after 20 successful swaps, when the race is surely
            // under way.
            std::thread swapper([&] {
                while (!stop.load())
                    if (renameat2(options.dir_fd, "pipe", options.dir_fd, "alt", RENAME_EXCHANGE) == 0) ++swaps;
            });
            while (swaps.load() < 20) std::this_thread::yield();
            // The results are not checked, as they depend on what stood at the name at that
            // moment. Nobody drains the FIFO, but five times 18 bytes are only 90, far less than a
            // pipe holds.
            for (int k = 0; k < 5; ++k) lib_extract("lib.vnd", {"pipe"}, options);
            stop = true;
            swapper.join();
            close(reader);
            // This is compared before the next round, so a failure tells the round in which the
            // outside file was changed.
            ASSERT_EQ(read_file(dir / "outside"), bytes_of("the outside file")) << "round " << round;
        }
    }
    close(options.dir_fd);
}

TEST_F(AttackTest, LyingSizesAreDamageForVondToo) {
    put("p.in", repeated_text(300));
    // A real compressed stream is needed, so that in the cases below only the sizes in the header
    // are wrong and not the data.
    ASSERT_GT(compress_file((dir / "p.in").c_str(), (dir / "p.out").c_str()), 0);
    const FileBytes packed = read_file(dir / "p.out");
    const auto n = static_cast<int32_t>(packed.size());
    struct Case {
        const char* what;
        LibBytes lib;
        int16_t result;
    };
    // The first size given is that of the packed bytes, the second that of the expanded member.
    // With n + 100 the header claims 100 bytes more than follow it, so the library ends inside the
    // member. The last case uses the same stream with true sizes and shows that the stream itself
    // is good.
    const Case cases[] = {
        {"a compressed member of size -1", LibBytes().member('L', n, -1, "m", packed), VOND_EXTRACT_FAILED},
        {"a compressed member whose stream ends inside a library cut short",
         LibBytes().member('L', n + 100, 300, "m", packed), VOND_EXTRACT_FAILED},
        {"the member as it is", LibBytes().member('L', n, 300, "m", packed), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("lib.vnd", c.lib.bytes);
        std::filesystem::remove(dir / "m");
        EXPECT_EQ(vond_call(VOND_EXTRACT, "lib.vnd", {"m"}), c.result);
        // A failed extraction must not leave a partial file at the member's name.
        EXPECT_EQ(exists(dir / "m"), c.result == 0);
        EXPECT_EQ(lib_test("lib.vnd", {"m"}, LibOptions{}).result, c.result);
    }
}

// A header and 256 MiB of zeros, a few kilobytes on disk: the walk sees one
// run of 10,324,440 zero headers, not ten million members.
TEST_F(AttackTest, ASparseLibraryOfZerosIsOneFindingAndTheTableOfContentsStopsEarly) {
    {
        put("lib.vnd", LibBytes().bytes);
        const int fd = open((dir / "lib.vnd").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Growing a file with ftruncate leaves a hole that reads as zeros and takes no blocks, so
        // the test needs no 256 MiB of disk.
        ASSERT_EQ(ftruncate(fd, kLibHeaderSize + (int64_t{256} << 20)), 0);
        close(fd);
    }
    std::vector<std::string> seen;
    ErrorLog log;
    LibOptions o;
    o.match = Match::kDos;
    o.on_error = log.hook();
    o.report = [&](const MemberReport& r) {
        seen.push_back(cat(std::to_string(r.count), " ", verdict_text(r.verdict), " ", std::to_string(r.offset)));
    };
    // Listing reports the run and logs the odd bytes at the end but still returns 0, while the
    // test walk further down fails on the same library.
    EXPECT_EQ(lib_list("lib.vnd", {"*"}, o).result, 0);
    // A member header takes 26 bytes: 268,435,456 = 10,324,440 * 26 + 16, which gives the count
    // here and the 16 bytes left over. The run starts at offset 64, right after the library
    // header.
    const std::string run = cat("10324440 ", verdict_text(Verdict::kZeroRun), " 64");
    EXPECT_EQ(seen, std::vector<std::string>{run});
    EXPECT_EQ(log.seen, std::vector<std::string>{"6:lib.vnd"}) << "the 16 bytes after the last whole header";
    seen.clear();
    log.seen.clear();
    EXPECT_EQ(lib_test("lib.vnd", {"*"}, o).result, VOND_EXTRACT_FAILED);
    EXPECT_EQ(seen, std::vector<std::string>{run});
    std::vector<tagModuleHeader> headers;
    // The call must give up at its limit of 32767 and hand back no headers, not the part gathered
    // so far.
    EXPECT_EQ(lib_table_of_contents("lib.vnd", headers, 32767), VOND_ERR_NO_MEMORY);
    EXPECT_TRUE(headers.empty());
    // It starts as 1 so that the 0 checked below proves that the failing call cleared the handle.
    VOND_HGLOBAL block = 1;
    EXPECT_EQ(vond_dispatch(VOND_TABLE_OF_CONTENTS, "lib.vnd", reinterpret_cast<intptr_t>(&block)),
              VOND_ERR_NO_MEMORY);
    EXPECT_EQ(block, 0);
    // Vond selects no member of such a library, and extracts nothing.
    EXPECT_EQ(vond_call(VOND_EXTRACT, "lib.vnd", {"a"}), 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"lib.vnd"});
}

// Whether a member may be written is decided when it is handed out: a
// member that would be skipped costs no worker a file.
TEST_F(AttackTest, MembersThatWillBeSkippedAreNeverExpanded) {
    put("one.bin", pseudo_random(3 << 20, 1));
    put("two.txt", repeated_text(3 << 20));
    ASSERT_EQ(vond_call(VOND_ADD, "lib.vnd", {"one.bin", "two.txt"}), 0);
    std::filesystem::create_directory(dir / "out");
    put("out/one.bin", "mine");
    put("out/two.txt", "mine too");
    platform::Output::allow_unnamed(false);     // every file a worker makes has a name to see
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts after the two files were put there, so it sees only what the extraction
    // does: names created in the folder and names moved into it.
    ASSERT_GE(inotify_add_watch(watch, (dir / "out").c_str(), IN_CREATE | IN_MOVED_TO), 0);
    LibOptions o;
    o.dir_fd = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
    o.workers = 8;
    o.overwrite = Overwrite::kSkip;
    std::vector<std::string> outcomes;
    o.report = [&](const MemberReport& r) { outcomes.push_back(cat(r.name, " ", std::to_string(int(r.outcome)))); };
    EXPECT_EQ(lib_extract("lib.vnd", {"one.bin", "two.txt"}, o).result, 0);
    // The setting is changed through a static call and not through the options, so it has to be
    // put back for the tests that follow.
    platform::Output::allow_unnamed(true);
    close(o.dir_fd);
    char events[4096];
    // With no event waiting, a non-blocking read returns -1. A created or renamed file would give
    // a positive length.
    EXPECT_LT(read(watch, events, sizeof events), 0) << "a file was made in the target";
    close(watch);
    const std::string exists_code = std::to_string(int(Outcome::kExists));
    // Both members are reported as existing, two.txt first, although one.bin is named first in the
    // add and in the extraction.
    EXPECT_EQ(outcomes, (std::vector<std::string>{cat("two.txt ", exists_code), cat("one.bin ", exists_code)}));
    EXPECT_EQ(read_file(dir / "out/one.bin"), bytes_of("mine"));
}

TEST_F(AttackTest, WhatStandsAtAMemberNameIsLeftAloneUnlessReplacing) {
    put("lib.vnd", LibBytes().stored("file", "new").stored("link", "new").stored("fifo", "new").stored("dir", "new")
                       .bytes);
    std::filesystem::create_directory(dir / "out");
    put("out/file", "old");
    put("target", "the link's target");
    std::filesystem::create_symlink(dir / "target", dir / "out/link");
    // No reader opens this FIFO, so a blocking open for writing would hang here. Skipping must
    // leave it alone without waiting for one.
    ASSERT_EQ(mkfifo((dir / "out/fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "out/dir");
    ErrorLog log;
    std::vector<std::string> exist;
    LibOptions o;
    o.dir_fd = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
    o.overwrite = Overwrite::kSkip;
    o.on_error = log.hook();
    o.report = [&](const MemberReport& r) {
        if (r.outcome == Outcome::kExists) exist.push_back(r.name);
    };
    // Keeping what is there counts as success: the result is 0, all four names are reported as
    // existing and no error is logged.
    EXPECT_EQ(lib_extract("lib.vnd", {"file", "link", "fifo", "dir"}, o).result, 0);
    close(o.dir_fd);
    EXPECT_EQ(exist, (std::vector<std::string>{"file", "link", "fifo", "dir"}));
    EXPECT_TRUE(log.seen.empty());
    EXPECT_EQ(read_file(dir / "out/file"), bytes_of("old"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "out/link"));
    // The link must not be written through either, so the file it leads to is checked as well as
    // the link.
    EXPECT_EQ(read_file(dir / "target"), bytes_of("the link's target"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "out/fifo"));
}

// A library cut short while it is read (a file another program truncates,
// a medium that fails) is a failure, never a walk that just ended early.
TEST_F(AttackTest, ALibraryThatCanNoLongerBeReadFailsTheWalk) {
    // The large member b lies between the two selected ones, so the walk has to get past more than
    // 8 MiB to reach c.
    put("lib.vnd", LibBytes().stored("a", "a").member('S', 8 << 20, 8 << 20, "b", FileBytes(8 << 20, 'b'))
                       .stored("c", "c").bytes);
    // The three walks have the same signature, so one loop holds them all to the same failure.
    for (auto op : {lib_extract, lib_test, lib_list}) {
        const FileBytes whole = read_file(dir / "lib.vnd");
        ErrorLog log;
        LibOptions o;
        o.on_error = log.hook();
        o.report = [&](const MemberReport& r) {
            if (std::string(r.name) == "a") {
                // The cut is made from the report of the first member, when the walk is under way.
                // With b's header at 64 + 26 + 1 = 91 and its data from 117, a length of 200 ends
                // the file inside b.
                ASSERT_EQ(truncate((dir / "lib.vnd").c_str(), 200), 0);
            }
        };
        const int16_t result = op("lib.vnd", {"a", "c"}, o).result;
        EXPECT_EQ(result, VOND_EXTRACT_FAILED);
        // This stops the test before front() is called on an empty list.
        ASSERT_FALSE(log.causes.empty());
        EXPECT_EQ(log.causes.front().subject, Subject::kLibrary);
        // Causes carry a negated errno. A library that ends too soon is given as an input error,
        // with the library as its subject.
        EXPECT_EQ(log.causes.front().error, -EIO);
        // The next operation needs the library whole again.
        write_file(dir / "lib.vnd", whole);
    }
}

TEST_F(AttackTest, ADescriptorThatRefusesTheLastBytesFailsTheExtraction) {
    put("lib.vnd", LibBytes().stored("a", "a small member").stored("b", "another").bytes);
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        ErrorLog log;
        LibOptions o;
        o.workers = workers;
        o.on_error = log.hook();
        // On Linux a write to /dev/full fails with ENOSPC, which stands in for a full disk without
        // needing one.
        const int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        EXPECT_EQ(lib_extract_to("lib.vnd", {"a", "b"}, full, o).result, VOND_EXTRACT_FAILED);
        close(full);
        ASSERT_FALSE(log.causes.empty());
        // The last cause logged must blame the output and not the library, with one worker and
        // with four.
        EXPECT_EQ(log.causes.back().subject, Subject::kOutput);
        EXPECT_EQ(log.causes.back().error, -ENOSPC);
    }
}

}  // namespace
}  // namespace vond::test
