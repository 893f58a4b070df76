// The output owner's guarantee, case by case: until its commit nothing is
// under the final name but what stood there (fresh files aside, which only
// the output itself created), a dropped output leaves nothing, a signal
// removes what it made, and a write in place reaches only the FIFO decided
// on.  Every case runs with unnamed files and with named ones.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/interrupt.h"
#include "platform/output.h"
#include "tests/support/test_files.h"

namespace vond::platform {
namespace {

using test::names_in;
using test::read_text;

class OutputTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        Output::allow_unnamed(GetParam());
        dir_fd = Fd(open_directory(AT_FDCWD, dir.path().c_str()));
        ASSERT_TRUE(dir_fd);
    }
    void TearDown() override { Output::allow_unnamed(true); }

    test::TempDir dir;
    Fd dir_fd;
};

TEST_P(OutputTest, NothingReachesTheNameBeforeTheCommitAndADroppedOutputLeavesNothing) {
    enum class End { kReplace, kKeep, kDiscard, kDestroy };
    struct Case {
        const char* what;
        Place place;
        bool target_there;      // "target" holds "old" beforehand
        End end;
        int result;             // of the commit
        const char* after;      // what "target" holds afterwards ("" missing)
    };
    const Case cases[] = {
        {"beside, replacing", Place::kBeside, true, End::kReplace, 0, "new"},
        {"beside, keeping a file there", Place::kBeside, true, End::kKeep, -EEXIST, "old"},
        {"beside, keeping, nothing there", Place::kBeside, false, End::kKeep, 0, "new"},
        {"beside, dropped", Place::kBeside, true, End::kDiscard, 0, "old"},
        {"beside, destroyed", Place::kBeside, false, End::kDestroy, 0, ""},
        {"fresh", Place::kFresh, false, End::kKeep, 0, "new"},
        {"fresh, dropped", Place::kFresh, false, End::kDiscard, 0, ""},
        {"fresh, destroyed", Place::kFresh, false, End::kDestroy, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "target");
        if (c.target_there) test::write_file(dir / "target", {'o', 'l', 'd'});
        const std::vector<std::string> before = names_in(dir.path());
        {
            Output out;
            ASSERT_EQ(Output::create(dir_fd.get(), "target", c.place, 0640, out), 0);
            ASSERT_EQ(write_all(out.fd(), "new", 3), 0);
            FileInfo info;
            ASSERT_EQ(file_info(out.fd(), info), 0);
            if (c.place == Place::kBeside) {
                EXPECT_EQ(info.mode & 0077, 0u) << "private while it is written";
                EXPECT_EQ(test::exists(dir / "target") ? read_text(dir / "target") : "", c.target_there ? "old" : "");
                // Named files are the only thing beside the target meanwhile.
                EXPECT_EQ(names_in(dir.path()).size(), before.size() + (GetParam() ? 0 : 1));
            }
            switch (c.end) {
                case End::kReplace: EXPECT_EQ(out.commit(Replace::kYes, true), c.result); break;
                case End::kKeep: EXPECT_EQ(out.commit(Replace::kNo, false), c.result); break;
                case End::kDiscard: out.discard(); break;
                case End::kDestroy: break;
            }
        }
        EXPECT_EQ(test::exists(dir / "target") ? read_text(dir / "target") : "", c.after);
        EXPECT_EQ(names_in(dir.path()), *c.after ? std::vector<std::string>{"target"} : std::vector<std::string>{});
        if (*c.after && std::string(c.after) == "new") {
            struct stat st {};
            ASSERT_EQ(stat((dir / "target").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.place == Place::kBeside ? 0640u : 0640u & new_file_mode());
        }
    }
}

TEST_P(OutputTest, AFreshFileNeverTakesANameThatIsThere) {
    test::write_file(dir / "file", {1});
    std::filesystem::create_symlink("nowhere", dir / "dangling");
    for (const char* name : {"file", "dangling"}) {
        Output out;
        EXPECT_EQ(Output::create(dir_fd.get(), name, Place::kFresh, 0600, out), -EEXIST) << name;
    }
    EXPECT_EQ(test::read_file(dir / "file"), test::FileBytes{1});
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// A file written beside one name takes another at commit, with the same
// care: never over a file there without Replace::kYes.  A fresh file is
// under its name already and keeps it.
TEST_P(OutputTest, AFileWrittenBesideTakesTheNameGivenLast) {
    test::write_file(dir / "taken", {'o'});
    for (const char* name : {"other", "taken"}) {
        Output out;
        ASSERT_EQ(Output::create(dir_fd.get(), "first", Place::kBeside, 0600, out), 0);
        ASSERT_EQ(write_all(out.fd(), "new", 3), 0);
        EXPECT_TRUE(out.rename_to(name));
        EXPECT_EQ(out.commit(Replace::kNo, false), std::string(name) == "taken" ? -EEXIST : 0) << name;
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other", "taken"}));
    EXPECT_EQ(read_text(dir / "other"), "new");
    EXPECT_EQ(read_text(dir / "taken"), "o");
    Output fresh;
    ASSERT_EQ(Output::create(dir_fd.get(), "fresh", Place::kFresh, 0600, fresh), 0);
    EXPECT_FALSE(fresh.rename_to("elsewhere"));
    EXPECT_EQ(fresh.commit(Replace::kNo, false), 0);
    EXPECT_TRUE(test::exists(dir / "fresh"));
    EXPECT_FALSE(test::exists(dir / "elsewhere"));
}

TEST_P(OutputTest, ASignalRemovesWhatTheOutputMadeAndNothingElse) {
    test::write_file(dir / "target", {'o', 'l', 'd'});
    for (int sig : {SIGINT, SIGTERM}) {
        for (Place place : {Place::kBeside, Place::kFresh}) {
            SCOPED_TRACE(sig);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                install_interrupt_cleanup();
                Output out;
                const char* name = place == Place::kFresh ? "fresh" : "target";
                if (Output::create(dir_fd.get(), name, place, 0600, out) != 0) _exit(1);
                (void)write_all(out.fd(), "partial", 7);
                // Once named, a file beside is removed too.
                if (place == Place::kBeside && out.commit(Replace::kYes, false) == 0) {
                    if (Output::create(dir_fd.get(), "target", place, 0600, out) != 0) _exit(1);
                }
                raise(sig);
                _exit(2);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), sig);
            const bool replaced = place == Place::kBeside;
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
            EXPECT_EQ(read_text(dir / "target"), replaced ? "partial" : "old");
            test::write_file(dir / "target", {'o', 'l', 'd'});
        }
    }
}

// The FIFO decided on, and nothing that stands at its name later.
TEST_P(OutputTest, AWriteInPlaceReachesOnlyTheFifoDecidedOn) {
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    test::write_file(dir / "outside", {'k', 'e', 'e', 'p'});
    FileInfo decided;
    ASSERT_EQ(file_info_at(dir_fd.get(), "pipe", false, decided), 0);
    ASSERT_EQ(decided.kind, FileKind::kSpecial);
    {
        const int reader = open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        Output out;
        ASSERT_EQ(Output::open_in_place(dir_fd.get(), "pipe", decided, false, out), 0);
        ASSERT_EQ(write_all(out.fd(), "bytes", 5), 0);
        EXPECT_EQ(out.commit(Replace::kNo, false), 0);
        char got[8] = {};
        EXPECT_EQ(read(reader, got, sizeof got), 5);
        close(reader);
    }
    {
        Output out;      // no reader: refused at once
        EXPECT_EQ(Output::open_in_place(dir_fd.get(), "pipe", decided, false, out), -ENXIO);
    }
    // What an attacker may put at the name meanwhile.  The FIFO decided on
    // keeps a name of its own, so that no new file can reuse its inode.
    std::filesystem::create_hard_link(dir / "pipe", dir / "kept");
    struct Swap {
        const char* what;
        void (*make)(const std::string& dir);
    };
    const Swap swaps[] = {
        {"a symbolic link to a file outside",
         [](const std::string& d) { std::filesystem::create_symlink(d + "/outside", d + "/pipe"); }},
        {"a hard link to a file outside",
         [](const std::string& d) { std::filesystem::create_hard_link(d + "/outside", d + "/pipe"); }},
        {"another FIFO", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/pipe").c_str(), 0600), 0); }},
    };
    for (const Swap& s : swaps) {
        SCOPED_TRACE(s.what);
        std::filesystem::remove(dir / "pipe");
        s.make(dir.path());
        const int reader = open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
        Output out;
        for (bool through_link : {false, true})
            EXPECT_EQ(Output::open_in_place(dir_fd.get(), "pipe", decided, through_link, out), kErrChanged);
        if (reader >= 0) close(reader);
        EXPECT_EQ(test::read_file(dir / "outside"), (test::FileBytes{'k', 'e', 'e', 'p'}));
    }
}

INSTANTIATE_TEST_SUITE_P(Unnamed, OutputTest, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(Named, OutputTest, ::testing::Values(false));

}  // namespace
}  // namespace vond::platform
