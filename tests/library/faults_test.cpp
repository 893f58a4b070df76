// The library manager against real faults: full and read-only file systems
// (small tmpfs mounts, so these tests need root), a library on another file
// system, a sparse 3 GiB file, a FIFO, a process killed in mid-update, and
// updates of one library running at the same time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "include/vondapi.h"
#include "tests/library/lib_fixture.h"
#include "tests/support/small_disk.h"

namespace vond::test {
namespace {

#define NEED_DISK(disk)                                                        \
    if (!(disk).mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";

using FaultTest = InTempDir;

TEST_F(FaultTest, AFullDiskDuringAnUpdateLeavesTheLibraryAndNoTemporary) {
    SmallDisk disk(dir / "disk");
    NEED_DISK(disk);
    const FileBytes lib = LibBytes().stored("a", "a").bytes;
    write_file(disk / "lib.vnd", lib);
    put("big", pseudo_random(3 << 20, 5));                 // incompressible, larger than the disk
    EXPECT_EQ(vond_call(VOND_ADD, disk / "lib.vnd", {"big"}), VOND_ERR_FATAL);
    EXPECT_EQ(read_file(disk / "lib.vnd"), lib);
    EXPECT_EQ(names_in(dir / "disk"), (std::vector<std::string>{"lib.vnd"}));
    // The same with a library that did not exist: it stays the empty library.
    EXPECT_EQ(vond_call(VOND_ADD, disk / "new.vnd", {"big"}), VOND_ERR_FATAL);
    EXPECT_EQ(read_file(disk / "new.vnd"), FileBytes(lib.begin(), lib.begin() + 64));
    EXPECT_EQ(names_in(dir / "disk"), (std::vector<std::string>{"lib.vnd", "new.vnd"}));
    // A library that fills most of the disk can't be copied: a delete of
    // nothing fails on its last writes.
    std::filesystem::remove(disk / "new.vnd");
    const FileBytes full = LibBytes().member('S', 700000, 700000, "fill", pseudo_random(700000, 1)).bytes;
    write_file(disk / "lib.vnd", full);
    EXPECT_EQ(vond_call(VOND_DELETE, disk / "lib.vnd", {"zz"}), VOND_ERR_FATAL);
    EXPECT_EQ(read_file(disk / "lib.vnd"), full);
    EXPECT_EQ(names_in(dir / "disk"), (std::vector<std::string>{"lib.vnd"}));
}

TEST_F(FaultTest, AFullDiskDuringExtractionIsAFailure) {
    SmallDisk disk(dir / "disk");
    NEED_DISK(disk);
    put("big", pseudo_random(3 << 20, 6));
    put("small", "small");
    ASSERT_EQ(vond_call(VOND_ADD, "lib.vnd", {"small", "big"}), 0);
    LibOptions options;
    options.dir_fd = open((dir / "disk").c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(lib_extract((dir / "lib.vnd").c_str(), {"big", "small"}, options).result, VOND_EXTRACT_FAILED);
    close(options.dir_fd);
    EXPECT_EQ(names_in(dir / "disk"), (std::vector<std::string>{"small"}));
}

TEST_F(FaultTest, ALibraryOnAnotherFileSystemThanTheFiles) {
    SmallDisk disk(dir / "disk");
    NEED_DISK(disk);
    put("a.txt", repeated_text(2000));
    put("b.txt", "b");
    ASSERT_EQ(vond_call(VOND_ADD, disk / "lib.vnd", {"*.txt"}), 0);
    ASSERT_EQ(vond_call(VOND_DELETE, disk / "lib.vnd", {"b.txt"}), 0);
    EXPECT_EQ(member_names(disk / "lib.vnd"), (std::vector<std::string>{"a.txt"}));
    std::filesystem::remove(dir / "a.txt");
    ASSERT_EQ(vond_call(VOND_EXTRACT, disk / "lib.vnd", {"a.txt"}), 0);
    EXPECT_EQ(text_of("a.txt"), repeated_text(2000));
}

TEST_F(FaultTest, AReadOnlyDirectoryIsNotTouched) {
    SmallDisk disk(dir / "disk");
    NEED_DISK(disk);
    const FileBytes lib = LibBytes().stored("a", "a").bytes;
    write_file(disk / "lib.vnd", lib);
    ASSERT_TRUE(disk.make_read_only());
    put("a", "new a");
    EXPECT_EQ(vond_call(VOND_ADD, disk / "lib.vnd", {"a"}), VOND_ERR_CANT_OPEN);
    EXPECT_EQ(vond_call(VOND_ADD, disk / "other.vnd", {"a"}), VOND_ERR_CANT_OPEN);
    EXPECT_EQ(read_file(disk / "lib.vnd"), lib);
    EXPECT_EQ(names_in(dir / "disk"), (std::vector<std::string>{"lib.vnd"}));
}

TEST_F(FaultTest, A3GiBFileIsRefusedNotTruncated) {
    const FileBytes lib = LibBytes().stored("a", "a").bytes;
    put("lib.vnd", lib);
    {
        const int fd = open((dir / "huge").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, int64_t{3} << 30), 0);     // sparse: no blocks written
        close(fd);
    }
    put("fine", "fine");
    ErrorLog log;
    LibOptions options;
    options.on_error = log.hook();
    EXPECT_EQ(lib_add("lib.vnd", {"huge", "fine"}, options).result, VOND_ERR_FATAL);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"4:./huge", "5:"}));
    EXPECT_EQ(read_file(dir / "lib.vnd"), lib);
}

TEST_F(FaultTest, AFifoNamedInAResponseFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    put("list", "pipe\r\n");
    put("lib.vnd", LibBytes().bytes);
    ErrorLog log;
    LibOptions options;
    options.on_error = log.hook();
    EXPECT_EQ(lib_add("lib.vnd", {"@list"}, options).result, VOND_ERR_FATAL);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"4:./pipe", "5:"}));
    EXPECT_EQ(vond_call(VOND_ADD, "lib.vnd", {"@pipe"}), 0);   // as a response file: passed over
}

// Runs `body` in a child process.  @return the child's id.
template <class Body>
pid_t spawn(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

TEST_F(FaultTest, AKilledUpdateLeavesTheOldLibraryOrTheNewOne) {
    put("big", bytes_of(repeated_text(6 << 20)));
    put("other", pseudo_random(1 << 20, 9));
    ASSERT_EQ(vond_call(VOND_ADD, "lib.vnd", {"other"}), 0);
    const FileBytes before = read_file(dir / "lib.vnd");
    ASSERT_EQ(vond_call(VOND_ADD, "copy.vnd", {"other"}), 0);
    ASSERT_EQ(vond_call(VOND_ADD, "copy.vnd", {"big"}), 0);
    const FileBytes after = read_file(dir / "copy.vnd");
    int olds = 0, news = 0, leftovers = 0;
    for (int round = 0; round < 12; ++round) {
        write_file(dir / "lib.vnd", before);
        const pid_t pid = spawn([&] { vond_call(VOND_ADD, "lib.vnd", {"big"}); });
        ASSERT_GT(pid, 0);
        usleep(static_cast<useconds_t>(round * 4000));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        const FileBytes now = read_file(dir / "lib.vnd");
        ASSERT_TRUE(now == before || now == after) << "round " << round << ": " << now.size() << " bytes";
        (now == before ? olds : news) += 1;
        // A kill between naming the finished temporary file and renaming it
        // leaves that file: never anything else.
        for (const std::string& name : names_in(dir.path())) {
            if (name.rfind("vond.", 0) != 0) continue;
            ++leftovers;
            std::filesystem::remove(dir / name);
        }
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big", "copy.vnd", "lib.vnd", "other"}));
    }
    std::printf("killed updates: %d left the old library, %d the new one, %d a temporary file\n", olds, news,
                leftovers);
}

TEST_F(FaultTest, UpdatesOfOneLibraryAtOnceLoseNothing) {
    constexpr int kEach = 8;
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kEach; ++i) put(cat("p", std::to_string(p), "_", std::to_string(i)), repeated_text(20000));
    // Two processes, each adding its files one update at a time, on a
    // library that does not exist yet.
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        pids[p] = spawn([p] {
            for (int i = 0; i < kEach; ++i)
                if (vond_call(VOND_ADD, "lib.vnd", {cat("p", std::to_string(p), "_", std::to_string(i))}) != 0)
                    _exit(1);
        });
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(member_names("lib.vnd").size(), 2u * kEach);
    // Two threads of one process do the same.
    std::filesystem::remove(dir / "lib.vnd");
    auto adder = [](int p) {
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(vond_call(VOND_ADD, "lib.vnd", {cat("p", std::to_string(p), "_", std::to_string(i))}), 0);
    };
    std::thread t0(adder, 0), t1(adder, 1);
    t0.join();
    t1.join();
    std::vector<std::string> names = member_names("lib.vnd");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.size(), 2u * kEach);
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
}

// Whole or nothing, a library that does not exist is made only by the
// commit: processes that both find it missing and both make one take
// turns all the same, the later one updating what the first made.
TEST_F(FaultTest, ProcessesThatBothMakeANewLibraryLoseNothing) {
    constexpr int kProcesses = 4;
    for (int p = 0; p < kProcesses; ++p) put(cat("p", std::to_string(p)), repeated_text(200000));
    for (int round = 0; round < 10; ++round) {
        std::filesystem::remove(dir / "lib.vnd");
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> pids;
        for (int p = 0; p < kProcesses; ++p)
            pids.push_back(spawn([p, &go] {
                char c;
                close(go[1]);
                if (read(go[0], &c, 1) != 0) _exit(2);      // all start at once, when the pipe closes
                LibOptions o;
                o.fails_command = [](const LibErrorInfo& e) { return e.number != kWarnChanged; };
                if (lib_add("lib.vnd", {cat("p", std::to_string(p))}, o).result != 0) _exit(1);
            }));
        close(go[0]);
        close(go[1]);
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        EXPECT_EQ(member_names("lib.vnd").size(), std::size_t{kProcesses}) << "round " << round;
    }
}

// The descriptors of this process open on the file `path` names.
int opened_on(const std::string& path) {
    struct stat want {};
    if (stat(path.c_str(), &want) != 0) return -1;
    int n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (stat(fd.path().c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) ++n;
    }
    return n;
}

// A thread whose update of a library must wait waits for its turn in the
// process before it touches the library: it does not open the file and
// queue on its lock, to find it renamed over once its turn comes.
TEST_F(FaultTest, AThreadWaitsForItsTurnBeforeItOpensTheLibrary) {
    put("a.txt", "a");
    put("b.txt", "b");
    ASSERT_EQ(vond_call(VOND_ADD, "lib.vnd", {"a.txt"}), 0);
    LibOptions o;
    std::thread second;
    int before = -1, during = -1;
    o.report = [&](const MemberReport&) {
        if (second.joinable()) return;
        before = opened_on("lib.vnd");
        second = std::thread([] { EXPECT_EQ(vond_call(VOND_ADD, "lib.vnd", {"b.txt"}), 0); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        during = opened_on("lib.vnd");
    };
    EXPECT_EQ(lib_add("lib.vnd", {"a.txt"}, o).result, 0);
    second.join();
    EXPECT_GT(before, 0);
    EXPECT_EQ(during, before) << "the second update opened the library before its turn";
    EXPECT_EQ(member_names("lib.vnd"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Threads of one process take turns on a library: many at once, each
// adding one file at a time, all succeed (none gives up after seeing the
// library renamed over too often) and no member is lost.  Half of them
// name the library through a link, which leads to the same turn.
TEST_F(FaultTest, TwelveThreadsAddingToOneLibraryAllSucceed) {
    constexpr int kThreads = 12, kEach = 15;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) put(cat("t", std::to_string(t), "_", std::to_string(i)), repeated_text(30000));
    std::filesystem::create_symlink("lib.vnd", dir / "link.vnd");
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failed] {
            for (int i = 0; i < kEach; ++i)
                if (vond_call(VOND_ADD, t % 2 ? "link.vnd" : "lib.vnd", {cat("t", std::to_string(t), "_", std::to_string(i))}) != 0)
                    ++failed;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    std::vector<std::string> names = member_names("lib.vnd");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.size(), std::size_t{kThreads} * kEach);
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.vnd"));
}

}  // namespace
}  // namespace vond::test
