// What the tool says when something fails: the thing that failed and the
// system's reason or the damage found, and that a failed command leaves no
// library behind and no file outside its target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/cli/cli_test.h"
#include "tests/support/small_disk.h"

namespace vond::test {
namespace {

using FaultTest = CliTest;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(FaultTest, MessagesNameWhatFailedAndWhy) {
    put("a.txt", text_of(5000));
    put("lib.vl", "");
    ASSERT_EQ(run({"add", "good.vl", "a.txt"}).code, 0);
    {
        const int fd = open(at("huge").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, int64_t{1} << 31), 0);     // sparse: no blocks written
        close(fd);
    }
    put("notdir", "a file");
    std::string wrong_sig = compressed_of(text_of(100));
    wrong_sig[5] = 0x1B;                                    // the signature's sixth byte
    put("wrong.vz", wrong_sig);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {"a file too large for a member", {"add", "new.vl", "huge"}, 1, "huge: larger than a member can be (2 GiB)"},
        {"a target that is not a directory", {"extract", "-d", "notdir", "good.vl"}, 1, "notdir: Not a directory"},
        {"a full standard output", {"extract", "-p", "good.vl"}, 1, "standard output: No space left on device"},
        {"a library that is empty", {"list", "lib.vl"}, 3, "lib.vl: is not a library"},
        {"a signature wrong in its sixth byte", {"expand", "-c", "wrong.vz"}, 3, "wrong.vz: not a compressed file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spawn s = vond_spawn(dir.path(), c.args);
        if (c.args[1] == "-p") {
            s.argv = {"sh", "-c", std::string("exec \"$0\" \"$@\" > /dev/full"), vond_binary()};
            s.argv.insert(s.argv.end(), c.args.begin(), c.args.end());
        }
        const Ran r = run_process(s);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(std::string("vond: error: ") + c.says), std::string::npos) << r.err;
    }
    // A command that failed made no library.
    EXPECT_FALSE(exists(at("new.vl")));
}

// A command that ends with an error leaves every library as it was and
// makes none, whatever failed and however many workers it had.
TEST_F(FaultTest, ACommandThatFailsLeavesEveryLibraryAsItWas) {
    put("a.txt", text_of(5000));
    put("b.txt", text_of(7000));
    ASSERT_EQ(run({"add", "old.vnd", "a.txt"}).code, 0);
    const std::string old = get("old.vnd");
    struct Case {
        const char* what;
        std::vector<std::string> args;      // LIB stands where the library goes
        std::string input;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {"a file named that is not there", {"add", "LIB", "b.txt", "missing.txt"}, "", 1,
         "error: missing.txt: No such file or directory"},
        {"a name twice in a list", {"add", "LIB", "@-"}, "b.txt\na.txt\nB.TXT\n", 2,
         "B.TXT: same member name as b.txt"},
        {"a name no member has, deleting", {"delete", "LIB", "zz.txt"}, "", 4, "warning: zz.txt: matches no member"},
    };
    for (const char* workers : {"1", "8"}) {
        for (const Case& c : cases) {
            for (const char* lib : {"old.vnd", "new.vnd"}) {
                SCOPED_TRACE(std::string(c.what) + ", " + lib + ", -j " + workers);
                std::vector<std::string> args = {"-j", workers};
                for (const std::string& a : c.args) args.push_back(a == "LIB" ? lib : a);
                const Ran r = run(args, c.input);
                const bool deleting_from_none = c.args[0] == "delete" && std::string(lib) == "new.vnd";
                EXPECT_EQ(r.code, deleting_from_none ? 1 : c.code) << r.err;
                EXPECT_TRUE(has(r.err, deleting_from_none ? "error: new.vnd: no such library" : c.says)) << r.err;
                EXPECT_EQ(get("old.vnd"), old);
                EXPECT_EQ(names_in(), (std::vector<std::string>{"a.txt", "b.txt", "old.vnd"}));
            }
        }
    }
}

// Workers that can't be had are fewer: under a limit of address space that
// leaves room for the work and not for eight threads' stacks, eight
// workers do what one does.
TEST_F(FaultTest, LittleMemoryMeansFewerWorkers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit here leaves";
#endif
    const std::vector<std::string> names = {"n0.bin", "n1.bin", "n2.bin", "n3.bin", "n4.bin", "n5.bin"};
    for (unsigned i = 0; i < names.size(); ++i) put(names[i], noise_of(3 << 20, i + 1));
    ASSERT_EQ(mkdir(at("out").c_str(), 0755), 0);
    for (const char* workers : {"1", "8"}) {
        SCOPED_TRACE(std::string("-j ") + workers);
        const std::vector<std::vector<std::string>> commands = {
            {"add", "lib.vnd", "n*.bin"}, {"test", "lib.vnd"}, {"extract", "-o", "-d", "out", "lib.vnd"}};
        for (const std::vector<std::string>& command : commands) {
            Spawn s = vond_spawn(dir.path(), command);
            std::string script = "ulimit -v 20000 && exec \"$0\" -j ";
            script.append(workers).append(" \"$@\"");
            s.argv = {"sh", "-c", script, vond_binary()};
            s.argv.insert(s.argv.end(), command.begin(), command.end());
            const Ran r = run_process(s);
            EXPECT_EQ(r.code, 0) << command[0] << ": " << r.err;
        }
        for (const std::string& name : names) EXPECT_EQ(get("out/" + name), get(name)) << name;
        std::filesystem::remove(at("lib.vnd"));
    }
}

TEST_F(FaultTest, AFullDiskIsTheLibrarysNotAFileToAdd) {
    SmallDisk disk(at("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    put("big.bin", noise_of(3 << 20));
    ASSERT_EQ(run({"add", "disk/lib.vl", "a"}).code, 1);          // nothing to add: no library either
    EXPECT_FALSE(exists(disk / "lib.vl"));
    const Ran r = run({"add", "disk/lib.vl", "big.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("vond: error: disk/lib.vl: No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("big.bin"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(at("disk"))) << "no library, no temporary file";
}

// A FIFO at the output's name, swapped for a link to a file outside while
// the tool opens it: the outside file is never written.
TEST_F(FaultTest, ASwapAtTheOutputsNameNeverWritesOutside) {
    put("outside", "the outside file");
    put("p.vz", compressed_of(text_of(2000)));
    ASSERT_EQ(mkdir(at("shared").c_str(), 0700), 0);
    const int shared = open(at("shared").c_str(), O_RDONLY | O_DIRECTORY);
    for (const char* kind : {"symlink", "hard link"}) {
        SCOPED_TRACE(kind);
        for (int round = 0; round < 40; ++round) {
            std::filesystem::remove(at("shared/out"));
            std::filesystem::remove(at("shared/alt"));
            ASSERT_EQ(mkfifo(at("shared/out").c_str(), 0600), 0);
            const int reader = open(at("shared/out").c_str(), O_RDONLY | O_NONBLOCK);
            if (std::string(kind) == "symlink") std::filesystem::create_symlink(at("outside"), at("shared/alt"));
            else std::filesystem::create_hard_link(at("outside"), at("shared/alt"));
            std::atomic<bool> stop{false};
            std::thread swapper([&] {
                while (!stop.load()) renameat2(shared, "out", shared, "alt", RENAME_EXCHANGE);
            });
            run({"expand", "-o", "shared/out", "p.vz"});
            stop = true;
            swapper.join();
            close(reader);
            ASSERT_EQ(get("outside"), "the outside file") << "round " << round;
        }
    }
    close(shared);
}

}  // namespace
}  // namespace vond::test
