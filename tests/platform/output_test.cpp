// The output owner's guarantee, case by case: what it decides at a name,
// that until its commit nothing is under the final name but what stood
// there, that a dropped output leaves nothing, that a signal (also one that
// lands while a file is being made) removes what it made, and that a write
// in place reaches only the FIFO decided on.  Every case runs with unnamed
// files and with named ones.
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

// How temporary files are made: unnamed, or named from the start.
enum class Temporaries { kUnnamed, kNamed };

class OutputTest : public ::testing::TestWithParam<Temporaries> {
protected:
    void SetUp() override {
        Output::allow_unnamed(GetParam() != Temporaries::kNamed);
        dir_fd = Fd(open_directory(AT_FDCWD, dir.path().c_str()));
        ASSERT_TRUE(dir_fd);
    }
    void TearDown() override {
        Output::allow_unnamed(true);
    }
    bool named() const { return GetParam() == Temporaries::kNamed; }

    test::TempDir dir;
    Fd dir_fd;
};

// What each policy makes of each thing that can stand at a name.
TEST_P(OutputTest, TheDecisionAtANameFollowsThePolicy) {
    test::write_file(dir / "file", {1});
    std::filesystem::create_symlink("file", dir / "to_file");
    std::filesystem::create_symlink("nowhere", dir / "dangling");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink("pipe", dir / "to_pipe");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink("sub", dir / "to_sub");
    using D = OutputDecision;
    const OutputPolicy keep{}, replace{true, true, false}, tool{false, true, true}, forced{true, true, true};
    struct Case {
        const char* name;
        D::What keep, replace, tool, forced;
    };
    const Case cases[] = {
        {"missing", D::kFresh, D::kFresh, D::kFresh, D::kFresh},
        {"file", D::kTaken, D::kBeside, D::kTaken, D::kBeside},
        {"to_file", D::kTaken, D::kBeside, D::kTaken, D::kBeside},
        {"dangling", D::kTaken, D::kBeside, D::kTaken, D::kBeside},
        {"pipe", D::kTaken, D::kInPlace, D::kInPlace, D::kInPlace},
        // Not followed, a link to a FIFO is a name like a file's.
        {"to_pipe", D::kTaken, D::kBeside, D::kInPlace, D::kInPlace},
        {"sub", D::kTaken, D::kRefuse, D::kRefuse, D::kRefuse},
        {"to_sub", D::kTaken, D::kBeside, D::kRefuse, D::kRefuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::pair<const OutputPolicy&, D::What> rows[] = {
            {keep, c.keep}, {replace, c.replace}, {tool, c.tool}, {forced, c.forced}};
        for (const auto& [policy, want] : rows) {
            const D d = decide_output(dir_fd.get(), c.name, policy);
            EXPECT_EQ(d.what, want) << policy.replace << policy.in_place << policy.follow_links;
            if (d.what == D::kRefuse) {
                EXPECT_EQ(d.error, -EISDIR);
            }
            if (d.what == D::kInPlace) {
                EXPECT_EQ(d.through_link, std::string(c.name) == "to_pipe");
            }
            EXPECT_EQ(d.replace(), d.what == D::kBeside ? Replace::kYes : Replace::kNo);
        }
    }
    // What was decided is what is opened: a FIFO in place, never replaced.
    const int reader = open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Output out;
    ASSERT_EQ(Output::open_decided(dir_fd.get(), "to_pipe", decide_output(dir_fd.get(), "to_pipe", tool), 0600, out), 0);
    EXPECT_EQ(out.place(), Place::kInPlace);
    EXPECT_EQ(Output::open_decided(dir_fd.get(), "file", decide_output(dir_fd.get(), "file", keep), 0600, out), -EEXIST);
    EXPECT_EQ(Output::open_decided(dir_fd.get(), "sub", decide_output(dir_fd.get(), "sub", tool), 0600, out), -EISDIR);
    close(reader);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"dangling", "file", "pipe", "sub", "to_file", "to_pipe", "to_sub"}));
}

TEST_P(OutputTest, NothingReachesTheNameBeforeTheCommitAndADroppedOutputLeavesNothing) {
    enum class End { kReplace, kKeep, kDiscard, kDestroy };
    struct Case {
        const char* what;
        bool target_there;      // "target" holds "old" beforehand
        End end;
        int result;             // of the commit
        const char* after;      // what "target" holds afterwards ("" missing)
    };
    const Case cases[] = {
        {"replacing", true, End::kReplace, 0, "new"},
        {"replacing, nothing there", false, End::kReplace, 0, "new"},
        {"keeping a file there", true, End::kKeep, -EEXIST, "old"},
        {"keeping, nothing there", false, End::kKeep, 0, "new"},
        {"dropped", true, End::kDiscard, 0, "old"},
        {"dropped, nothing there", false, End::kDiscard, 0, ""},
        {"destroyed", false, End::kDestroy, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "target");
        if (c.target_there) test::write_file(dir / "target", {'o', 'l', 'd'});
        const std::vector<std::string> before = names_in(dir.path());
        {
            Output out;
            ASSERT_EQ(Output::create(dir_fd.get(), "target", 0640, out), 0);
            ASSERT_EQ(write_all(out.fd(), "new", 3), 0);
            FileInfo info;
            ASSERT_EQ(file_info(out.fd(), info), 0);
            // A named file is private while it is written; an unnamed one
            // has no name to reach it by.
            if (named()) {
                EXPECT_EQ(info.mode & 0077, 0u) << "private while it is written";
            }
            EXPECT_EQ(test::exists(dir / "target") ? read_text(dir / "target") : "", c.target_there ? "old" : "");
            // Named files are the only thing beside the target meanwhile.
            EXPECT_EQ(names_in(dir.path()).size(), before.size() + (named() ? 1 : 0));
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
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
    }
}

// A file whose name turns out taken at commit is kept, whole, for another
// name; it never takes a name that is there, a dangling link included.
TEST_P(OutputTest, AFileWrittenBesideTakesTheNameGivenLastAndOnlyAFreeOne) {
    test::write_file(dir / "taken", {'o'});
    std::filesystem::create_symlink("nowhere", dir / "dangling");
    Output out;
    ASSERT_EQ(Output::create(dir_fd.get(), "taken", 0600, out), 0);
    ASSERT_EQ(write_all(out.fd(), "new", 3), 0);
    EXPECT_EQ(out.commit(Replace::kNo, false), -EEXIST);
    EXPECT_TRUE(out.rename_to("dangling"));
    EXPECT_EQ(out.commit(Replace::kNo, false), -EEXIST);
    EXPECT_TRUE(out.rename_to("other"));
    EXPECT_EQ(out.commit(Replace::kNo, false), 0);
    EXPECT_FALSE(out.rename_to("again")) << "placed: it keeps its name";
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dangling", "other", "taken"}));
    EXPECT_EQ(read_text(dir / "other"), "new");
    EXPECT_EQ(read_text(dir / "taken"), "o");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
}

// Ended by a catchable signal, or by exit(), with an output made and not
// committed: nothing of it stays, and what it replaced at an earlier commit
// stays whole.  A signal that lands while a file is being made waits for
// it to be registered, then ends the process all the same.
TEST_P(OutputTest, EveryCatchableWayOutRemovesWhatTheOutputMadeAndNothingElse) {
    enum class Way { kRaise, kRaiseWhileMaking, kExit };
    struct Case {
        const char* what;
        Way way;
        int sig;
    };
    const Case cases[] = {
        {"SIGINT", Way::kRaise, SIGINT},   {"SIGTERM", Way::kRaise, SIGTERM},
        {"SIGHUP", Way::kRaise, SIGHUP},   {"SIGPIPE", Way::kRaise, SIGPIPE},
        {"SIGTERM while a file is made", Way::kRaiseWhileMaking, SIGTERM},
        {"exit()", Way::kExit, 0},
    };
    test::write_file(dir / "target", {'o', 'l', 'd'});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            install_interrupt_cleanup();
            Output out;
            if (Output::create(dir_fd.get(), "target", 0600, out) != 0) _exit(1);
            (void)write_all(out.fd(), "partial", 7);
            if (out.commit(Replace::kYes, false) != 0) _exit(1);
            // A second file, pending when the process ends; named files
            // beside it are registered for removal.
            if (c.way == Way::kRaiseWhileMaking) {
                SignalHold hold;
                raise(c.sig);
                // Deferred: the file is made and registered before it acts.
                if (Output::create(dir_fd.get(), "target", 0600, out) != 0) _exit(1);
                (void)write_all(out.fd(), "second", 6);
                if (named() && names_in(dir.path()).size() != 2) _exit(4);
            }
            if (c.way == Way::kRaiseWhileMaking) {
                _exit(2);         // the signal was swallowed
            } else if (Output::create(dir_fd.get(), "target", 0600, out) != 0) {
                _exit(1);
            }
            (void)write_all(out.fd(), "second", 6);
            if (c.way == Way::kExit) {
                std::exit(3);     // no destructor runs: only the exit hook
            }
            raise(c.sig);
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.way == Way::kExit) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 3);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.sig);
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
        EXPECT_EQ(read_text(dir / "target"), "partial");
        test::write_file(dir / "target", {'o', 'l', 'd'});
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

INSTANTIATE_TEST_SUITE_P(Unnamed, OutputTest, ::testing::Values(Temporaries::kUnnamed));
INSTANTIATE_TEST_SUITE_P(Named, OutputTest, ::testing::Values(Temporaries::kNamed));

}  // namespace
}  // namespace vond::platform
