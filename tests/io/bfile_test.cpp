// The buffered file on real files: where the input ends, when bytes reach
// the disk, which opens are refused, and that failed reads and writes are
// reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "io/bfile.h"
#include "platform/dostime.h"
#include "tests/support/test_files.h"

namespace vond::test {
namespace {

// Every byte value, 0xFF among them, in a pattern that no block boundary lines up with.
FileBytes pattern(size_t n) {
    FileBytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// Reads to the end; checks that the end value then stays.
FileBytes read_all(BFILE* fp) {
    FileBytes got;
    for (uint16_t c; (c = bgetc(fp)) != 0xFFFF;) {
        EXPECT_LE(c, 255);
        got.push_back(static_cast<uint8_t>(c));
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bgetc(fp), 0xFFFF);
    return got;
}

// The buffer's size: tests place their cases around its multiples.
constexpr size_t B = kBFileBufSize;

class BFileTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::string path = dir / "f.bin";
};

TEST_F(BFileTest, ReadsExactlyTheFileThenEnds) {
    for (size_t n : {size_t(0), size_t(1), size_t(255), B - 1, B, B + 1, 2 * B, 3 * B + 1}) {
        const FileBytes data = pattern(n);
        write_file(path, data);
        BFILE* fp = bopen(path.c_str(), kBRead);
        ASSERT_NE(fp, nullptr) << n;
        EXPECT_EQ(bfilelength(fp), static_cast<int64_t>(n));
        EXPECT_EQ(read_all(fp), data) << n;
        EXPECT_EQ(berror(fp), 0) << n;
        EXPECT_EQ(bclose(fp), 0) << n;
    }
}

// An input is read to where it ends when it is read: bytes appended after
// bopen are delivered, and a file cut short ends where it was cut.
TEST_F(BFileTest, AnInputIsReadToItsEndWhereverThatIs) {
    const FileBytes data = pattern(5000);
    write_file(path, data);
    BFILE* fp = bopen(path.c_str(), kBRead);
    ASSERT_NE(fp, nullptr);
    {
        std::ofstream f(path, std::ios::binary | std::ios::app);
        f << std::string(10000, 'x');
    }
    FileBytes grown(15000, 'x');
    std::copy(data.begin(), data.end(), grown.begin());
    EXPECT_EQ(read_all(fp), grown);
    EXPECT_EQ(bfilelength(fp), 5000) << "the length recorded at open";
    EXPECT_EQ(bclose(fp), 0);

    write_file(path, pattern(10000));
    fp = bopen(path.c_str(), kBRead);
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(truncate(path.c_str(), 5000), 0);
    EXPECT_EQ(read_all(fp), pattern(5000));
    EXPECT_EQ(bclose(fp), 0);
}

// A file that reports no length (those of /proc) is read to its end, though
// its reads come back short long before it: a read that comes back short is
// the end only of a file whose length is known.
TEST_F(BFileTest, AFileThatReportsNoLengthIsReadToItsEndOverShortReads) {
    const char* proc = "/proc/kallsyms";     // megabytes, and the same at every reading
    FileBytes want;
    if (!try_read_file(proc, want) || want.size() < 3 * B) GTEST_SKIP() << proc << " is missing or short";
    BFILE* fp = bopen(proc, kBRead);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(bfilelength(fp), 0);
    EXPECT_TRUE(read_all(fp) == want);
    EXPECT_EQ(bclose(fp), 0);
}

// A record that ends at its recorded length (a library, whose walk goes by
// that length) fails when the file turns out shorter, instead of handing out
// stale buffer bytes.
TEST_F(BFileTest, ARecordOfAKnownLengthCutShortEndsWithAnError) {
    const FileBytes data = pattern(10000);
    write_file(path, data);
    platform::Fd fd(open(path.c_str(), O_RDONLY));
    BFILE* fp = bdopen(fd.get(), kBRead);
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(truncate(path.c_str(), 5000), 0);
    const FileBytes got = read_all(fp);
    EXPECT_LE(got.size(), 5000u);
    EXPECT_EQ(got, FileBytes(data.begin(), data.begin() + long(got.size())));
    EXPECT_NE(berror(fp), 0);
    EXPECT_EQ(bclose(fp), -1);
}

// The size on disk before bclose shows each write: a full buffer goes out
// only when the next byte arrives, the rest at bclose.
TEST_F(BFileTest, WritesWholeBuffersWhenTheNextByteComes) {
    struct Case { size_t n; int64_t on_disk_before_close; };
    const auto whole = static_cast<int64_t>(B);
    for (Case c : {Case{0, 0}, Case{1, 0}, Case{B, 0}, Case{B + 1, whole}, Case{2 * B, whole},
                   Case{2 * B + 1, 2 * whole}}) {
        write_file(path, pattern(3 * B));                // longer than anything written here
        const FileBytes data = pattern(c.n);
        BFILE* fp = bopen(path.c_str(), kBWrite);
        ASSERT_NE(fp, nullptr) << c.n;
        EXPECT_EQ(file_size(path), 0) << "an existing file is emptied at open; n=" << c.n;
        for (uint8_t b : data) EXPECT_EQ(bputc(fp, b), static_cast<int8_t>(b));
        EXPECT_EQ(file_size(path), c.on_disk_before_close) << c.n;
        EXPECT_EQ(bfilelength(fp), static_cast<int64_t>(c.n));
        EXPECT_EQ(bclose(fp), 0) << c.n;
        EXPECT_EQ(read_file(path), data) << c.n;
    }
}

TEST_F(BFileTest, BlockWritesGoOutAtTheSamePointsAsBytes) {
    const FileBytes data = pattern(B * 3 + 10);
    const auto b = static_cast<int64_t>(B);
    BFILE* fp = bopen(path.c_str(), kBWrite);
    ASSERT_NE(fp, nullptr);
    bwrite(fp, data.data(), B - 96);
    bwrite(fp, data.data() + B - 96, 96);                // exactly full: nothing written yet
    EXPECT_EQ(file_size(path), 0);
    bwrite(fp, data.data() + B, 1);
    EXPECT_EQ(file_size(path), b);
    bwrite(fp, data.data() + B + 1, 2 * B - 1);          // fills two buffers: one goes out
    EXPECT_EQ(file_size(path), 2 * b);
    bputc(fp, data[B * 3]);
    EXPECT_EQ(file_size(path), 3 * b);
    bwrite(fp, data.data() + B * 3 + 1, 9);
    EXPECT_EQ(bclose(fp), 0);
    EXPECT_EQ(read_file(path), data);

    // More than two buffers' worth into an empty buffer: two whole buffers
    // go out at once, the rest waits.
    fp = bopen(path.c_str(), kBWrite);
    ASSERT_NE(fp, nullptr);
    bwrite(fp, data.data(), 2 * B + 5);
    EXPECT_EQ(file_size(path), 2 * b);
    bwrite(fp, data.data() + 2 * B + 5, B + 5);
    EXPECT_EQ(file_size(path), 3 * b);
    EXPECT_EQ(bclose(fp), 0);
    EXPECT_EQ(read_file(path), data);
}

// A record over a descriptor of the caller's: it starts where the descriptor
// stands, reads to the length seen at bdopen, writes without emptying, and
// leaves the descriptor open at bclose, error or not.
TEST_F(BFileTest, RecordOverAnOpenDescriptor) {
    const FileBytes data = pattern(2 * B);
    write_file(path, data);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 3000, SEEK_SET), 3000);
    BFILE* fp = bdopen(fd, kBRead);
    ASSERT_NE(fp, nullptr);
    {
        std::ofstream f(path, std::ios::binary | std::ios::app);
        f << std::string(5000, 'x');                     // after bdopen: not delivered
    }
    EXPECT_EQ(read_all(fp), FileBytes(data.begin() + 3000, data.end()));
    EXPECT_EQ(bclose(fp), 0);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor stays open";
    close(fd);

    write_file(path, data);
    fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);
    fp = bdopen(fd, kBWrite);
    ASSERT_NE(fp, nullptr);
    const FileBytes more = pattern(B + 1);
    bwrite(fp, more.data(), more.size());
    EXPECT_EQ(bfilelength(fp), static_cast<int64_t>(B + 1));
    EXPECT_EQ(bclose(fp), 0);
    ASSERT_EQ(write(fd, "Z", 1), 1) << "the descriptor stays open, behind the last byte";
    close(fd);
    FileBytes want = data;
    std::copy(more.begin(), more.end(), want.begin() + 1000);
    want[1000 + more.size()] = 'Z';
    EXPECT_EQ(read_file(path), want) << "nothing emptied, the rest of the file stays";

    fd = open(path.c_str(), O_RDONLY);                   // writes through it fail
    ASSERT_GE(fd, 0);
    fp = bdopen(fd, kBWrite);
    ASSERT_NE(fp, nullptr);
    bputc(fp, 'a');
    EXPECT_EQ(bclose(fp), -1) << "a failed write is reported as for any record";
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);

    EXPECT_EQ(bdopen(-1, kBRead), nullptr);
    EXPECT_EQ(bdopen(0, 2), nullptr);
}

// A record over a descriptor whose place and length the caller knows reads
// exactly those bytes and writes where it stands, and how large its buffer
// is (sized by the length) changes no byte: a table of lengths told against
// lengths written, around the smallest buffer and the largest.
TEST_F(BFileTest, KnownLengthSizesTheBufferAndNothingElse) {
    const FileBytes data = pattern(2 * B + 7);
    write_file(path, data);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (int64_t from : {int64_t{0}, int64_t{1000}}) {
        for (int64_t to : {from, from + 1, from + 4095, from + 4096, static_cast<int64_t>(data.size())}) {
            ASSERT_EQ(lseek(fd, from, SEEK_SET), from);
            BFILE* fp = bdopen_known(fd, kBRead, from, to);
            ASSERT_NE(fp, nullptr);
            EXPECT_EQ(bfilelength(fp), to);
            EXPECT_EQ(read_all(fp), FileBytes(data.begin() + from, data.begin() + to)) << from << ".." << to;
            EXPECT_EQ(bclose(fp), 0);
        }
    }
    close(fd);

    for (const int64_t told : {int64_t{0}, int64_t{1}, int64_t{4096}, int64_t{100000}, static_cast<int64_t>(3 * B)}) {
        for (const size_t n : {size_t(0), size_t(1), size_t(4097), 2 * B + 3}) {
            const FileBytes put = pattern(n);
            const int out = open(path.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(out, 0);
            BFILE* fp = bdopen_known(out, kBWrite, 0, told);
            ASSERT_NE(fp, nullptr);
            const size_t half = n / 2;
            for (size_t i = 0; i < half; ++i) bputc(fp, put[i]);
            bwrite(fp, put.data() + half, n - half);
            EXPECT_EQ(bfilelength(fp), static_cast<int64_t>(n));
            EXPECT_EQ(bclose(fp), 0);
            close(out);
            EXPECT_EQ(read_file(path), put) << "told " << told << ", wrote " << n;
        }
    }
}

// Writing, a seek back among the bytes still waiting moves in the buffer:
// a header put back over its place holder goes out with the rest, nothing
// written before.  A seek back past them writes them first; a flush while
// the position stands back writes all the bytes waiting and goes on from
// the position, as does every later write.
TEST_F(BFileTest, SeekBackAmongWaitingBytesWritesThemTogether) {
    BFILE* fp = bopen(path.c_str(), kBWrite);
    ASSERT_NE(fp, nullptr);
    for (int i = 0; i < 100; ++i) bputc(fp, 'a');
    EXPECT_EQ(bseek(fp, 10, 0), 10);
    bputc(fp, 'X');
    EXPECT_EQ(btell(fp), 11);
    EXPECT_EQ(bfilelength(fp), 100);
    EXPECT_EQ(bseek(fp, 100, 0), 100);
    bwrite(fp, reinterpret_cast<const uint8_t*>("tail"), 4);
    EXPECT_EQ(file_size(path), 0) << "nothing written yet";
    EXPECT_EQ(bclose(fp), 0);
    const std::string text = std::string(10, 'a') + "X" + std::string(89, 'a') + "tail";
    FileBytes want(text.begin(), text.end());
    EXPECT_EQ(read_file(path), want);

    const FileBytes data = pattern(5000);
    const int out = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(out, 0);
    fp = bdopen_known(out, kBWrite, 0, 1);              // the smallest buffer: the first 4096 bytes go out
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fp->capacity, kBFileMinBufSize);
    bwrite(fp, data.data(), data.size());
    EXPECT_EQ(file_size(path), kBFileMinBufSize);
    EXPECT_EQ(bseek(fp, 10, 0), 10);                     // before the buffer
    bputc(fp, 'Y');
    EXPECT_EQ(bseek(fp, 4500, 0), 4500);
    bputc(fp, 'Z');
    EXPECT_EQ(bflush(fp), 0);
    bputc(fp, 'W');
    EXPECT_EQ(btell(fp), 4502);
    EXPECT_EQ(bseek(fp, 5000, 0), 5000);
    bputc(fp, 'V');
    EXPECT_EQ(bclose(fp), 0);
    close(out);
    want = data;
    want[10] = 'Y';
    want[4500] = 'Z';
    want[4501] = 'W';
    want.push_back('V');
    EXPECT_EQ(read_file(path), want);
}

// A descriptor that can't seek (standard input as a pipe) is read to its
// end: a short read there is the end, not an error.  Sizes around the buffer.
TEST_F(BFileTest, RecordOverAPipeReadsToItsEnd) {
    for (size_t n : {0u, 1u, 4096u, 4097u, 10000u}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const FileBytes data = pattern(n);
        ASSERT_EQ(write(fds[1], data.data(), n), static_cast<ssize_t>(n));   // fits the pipe
        close(fds[1]);
        BFILE* fp = bdopen(fds[0], kBRead);
        ASSERT_NE(fp, nullptr) << n;
        EXPECT_EQ(read_all(fp), data) << n;
        EXPECT_EQ(bgetc(fp), 0xFFFF) << "the end stays the end";
        EXPECT_EQ(berror(fp), 0) << n;
        EXPECT_EQ(bclose(fp), 0) << n;
        close(fds[0]);
    }
}

// A byte put to a record open for reading is refused with an error, in the
// inline path as in the others: it neither lands in the read buffer nor
// skips a byte of the input.
TEST_F(BFileTest, ReadRecordRefusesWrites) {
    const FileBytes data = pattern(5000);
    write_file(path, data);
    BFILE* fp = bopen(path.c_str(), kBRead);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(bgetc(fp), data[0]);
    bputc(fp, static_cast<uint8_t>(data[1] ^ 0x55));
    EXPECT_NE(berror(fp), 0);
    EXPECT_EQ(bgetc(fp), data[1]);
    EXPECT_EQ(bclose(fp), -1);
    EXPECT_EQ(read_file(path), data);
}

// A terminal's end of input (Ctrl-D) is not for good: once a read came back
// short the record asks no more, or it would wait for the next line.
TEST_F(BFileTest, RecordOverATerminalEndsAtItsEndOfInput) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(write(master, "abc\x04\x04", 5), 5);          // a line cut by Ctrl-D, then the end
    alarm(20);                                           // a read that waits fails the run
    BFILE* fp = bdopen(slave, kBRead);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(read_all(fp), (FileBytes{'a', 'b', 'c'}));
    EXPECT_EQ(bclose(fp), 0);
    alarm(0);
    close(slave);
    close(master);
}

TEST_F(BFileTest, RefusedOpensLeaveNothingBehind) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    alarm(20);                                           // an open that blocks fails the run
    EXPECT_EQ(bopen(path.c_str(), 2), nullptr);
    EXPECT_EQ(bopen(path.c_str(), -1), nullptr);
    EXPECT_FALSE(exists(path)) << "mode 2 must not create the file";
    EXPECT_EQ(bopen(path.c_str(), kBRead), nullptr) << "missing file";
    EXPECT_EQ(bopen(nullptr, kBRead), nullptr);
    EXPECT_EQ(bopen(nullptr, kBWrite), nullptr);
    EXPECT_EQ(bopen((dir / "fifo").c_str(), kBRead), nullptr);
    EXPECT_EQ(bopen((dir / "fifo").c_str(), kBWrite), nullptr) << "a FIFO without a reader";
    EXPECT_EQ(bopen((dir / "sub").c_str(), kBRead), nullptr);
    EXPECT_EQ(bopen((dir / "sub").c_str(), kBWrite), nullptr);
    EXPECT_EQ(bopen("/dev/null", kBRead), nullptr);
    EXPECT_EQ(bopen((dir / "no/such/dir").c_str(), kBWrite), nullptr);
    alarm(0);
}

TEST_F(BFileTest, WriteOpenRefusesTheOtherRecordsFileUntouched) {
    const FileBytes data = pattern(6000);
    write_file(path, data);
    ASSERT_EQ(link(path.c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(symlink("f.bin", (dir / "soft").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    BFILE* in = bopen(path.c_str(), kBRead);
    ASSERT_NE(in, nullptr);
    for (const std::string& name : {path, dir / "hard", dir / "soft", dir / "sub/../f.bin",
                                    dir.path() + "//./f.bin"}) {
        EXPECT_EQ(bopen(name.c_str(), kBWrite, in), nullptr) << name;
        EXPECT_EQ(read_file(path), data) << name;
    }
    BFILE* other = bopen((dir / "other").c_str(), kBWrite, in);
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(bclose(other), 0);
    EXPECT_EQ(read_all(in), data);
    EXPECT_EQ(bclose(in), 0);
}

TEST(BFileFullDisk, FailedWritesAreReportedAtClose) {
    for (size_t n : {size_t(1), B, B + 1, 2 * B + 10}) {
        BFILE* fp = bopen("/dev/full", kBWrite);
        ASSERT_NE(fp, nullptr);
        for (size_t i = 0; i < n; ++i) bputc(fp, 'x');
        EXPECT_EQ(berror(fp) != 0, n > B) << "the error shows once a write was made; n=" << n;
        EXPECT_EQ(bclose(fp), -1) << n;
    }
}

TEST(BFileFullDisk, TheCloseOfARecordTellsWhyItFailed) {
    OpenFile out(bopen("/dev/full", kBWrite));
    ASSERT_TRUE(out);
    bputc(out.get(), 'x');
    EXPECT_EQ(out.close(), -ENOSPC) << "the write that waited for the close";
    EXPECT_EQ(out.close(), -EBADF) << "closed once";
}

// Memory that can't be had for a whole buffer means a smaller one: the
// record opens all the same and reads and writes the same bytes.
TEST_F(BFileTest, LittleMemoryMeansASmallerBufferNotNoRecord) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit here leaves";
#endif
    if (B < 16 * kBFileMinBufSize) GTEST_SKIP() << "a buffer this small is had whole";
    const FileBytes data = pattern(3 * B + 5);
    write_file(path, data);
    const std::string copy = dir / "copy.bin";
    const pid_t pid = fork();
    if (pid == 0) {
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        // Room for a quarter of a buffer, not for a whole one.
        const rlim_t limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE)) + B / 4;
        const struct rlimit r = {limit, limit};
        if (pages == 0 || setrlimit(RLIMIT_AS, &r) != 0) _exit(100);
        if (std::malloc(B) != nullptr) _exit(101);          // the limit would test nothing
        OpenFile in(bopen(path.c_str(), kBRead));
        OpenFile out(bopen(copy.c_str(), kBWrite));
        if (!in || !out) _exit(1);
        for (uint16_t c; (c = bgetc(in.get())) != 0xFFFF;) bputc(out.get(), static_cast<uint8_t>(c));
        _exit(in.close() == 0 && out.close() == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(read_file(copy) == data);
}

TEST_F(BFileTest, NullRecord) {
    EXPECT_EQ(bgetc(nullptr), 0xFFFF);
    EXPECT_EQ(bputc(nullptr, 'a'), -1);
    EXPECT_EQ(bclose(nullptr), -1);
    EXPECT_EQ(bseek(nullptr, 0, 0), -1);
    EXPECT_EQ(bfilelength(nullptr), -1);
    EXPECT_NE(berror(nullptr), 0);
}

TEST_F(BFileTest, DateAndTimeRoundTripThroughAReadOnlyHandle) {
    write_file(path, pattern(10));
    const uint16_t wDate = 43 << 9 | 7 << 5 | 14, wTime = 9 << 11 | 41 << 5 | 17;  // 2023-07-14 09:41:34
    BFILE* fp = bopen(path.c_str(), kBRead);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(bsetftime(fp, wDate, wTime), 0);
    EXPECT_EQ(bclose(fp), 0);

    fp = bopen(path.c_str(), kBRead);
    ASSERT_NE(fp, nullptr);
    uint16_t d = 0, t = 0;
    EXPECT_EQ(bgetftime(fp, &d, &t), 0);
    EXPECT_EQ(d, wDate);
    EXPECT_EQ(t, wTime);
    EXPECT_EQ(bclose(fp), 0);
    EXPECT_EQ(mtime_of(path).tv_sec, platform::time_from_dos_stamp({wDate, wTime}));
}

TEST_F(BFileTest, SetTimeOnAWriterIsNotUndoneByItsLastWrite) {
    BFILE* fp = bopen(path.c_str(), kBWrite);
    ASSERT_NE(fp, nullptr);
    for (int i = 0; i < 100; ++i) bputc(fp, 'a');
    const uint16_t wDate = 20 << 9 | 1 << 5 | 2, wTime = 0;    // 2000-01-02
    EXPECT_EQ(bsetftime(fp, wDate, wTime), 0);
    EXPECT_EQ(bclose(fp), 0);
    EXPECT_EQ(file_size(path), 100);
    EXPECT_EQ(mtime_of(path).tv_sec, platform::time_from_dos_stamp({wDate, wTime}));
}

TEST_F(BFileTest, SeekRereadsAndRewrites) {
    const FileBytes data = pattern(10000);
    write_file(path, data);
    BFILE* fp = bopen(path.c_str(), kBRead);
    ASSERT_NE(fp, nullptr);
    for (int i = 0; i < 10; ++i) bgetc(fp);
    EXPECT_EQ(bseek(fp, 5000, 0), 5000);
    EXPECT_EQ(bgetc(fp), data[5000]);
    EXPECT_EQ(bseek(fp, -1, 2), 9999);
    EXPECT_EQ(bgetc(fp), data[9999]);
    EXPECT_EQ(bgetc(fp), 0xFFFF);
    EXPECT_EQ(bseek(fp, 0, 3), -1);
    EXPECT_EQ(bseek(fp, -20000, 1), -1);
    EXPECT_EQ(bseek(fp, 0, 0), 0);
    EXPECT_EQ(read_all(fp), data);
    EXPECT_EQ(bclose(fp), 0);

    fp = bopen(path.c_str(), kBWrite);
    ASSERT_NE(fp, nullptr);
    for (int i = 0; i < 100; ++i) bputc(fp, 'a');
    EXPECT_EQ(bseek(fp, 10, 0), 10);
    bputc(fp, 'X');
    EXPECT_EQ(bclose(fp), 0);
    FileBytes want(100, 'a');
    want[10] = 'X';
    EXPECT_EQ(read_file(path), want);
}

// A walk that skips from header to header: positions among the bytes read
// ahead are reached in the buffer (the descriptor does not move), others as
// bseek reaches them; either way the next byte is the file's byte there.
TEST_F(BFileTest, SeekAheadMovesInsideTheBufferWhereItCan) {
    const FileBytes data = pattern(2 * B + 100);
    write_file(path, data);
    BFILE* fp = bopen(path.c_str(), kBRead);
    ASSERT_NE(fp, nullptr);
    for (int i = 0; i < 10; ++i) bgetc(fp);
    const off_t behind = lseek(fp->handle, 0, SEEK_CUR);
    struct Step { int64_t pos; bool in_buffer; };
    for (const Step s : {Step{5000, true}, Step{3, true}, Step{static_cast<int64_t>(B) - 1, true},
                         Step{static_cast<int64_t>(B), true}}) {
        EXPECT_EQ(bseek_ahead(fp, s.pos), s.pos);
        EXPECT_EQ(lseek(fp->handle, 0, SEEK_CUR), behind) << s.pos;
        EXPECT_EQ(bgetc(fp), data[static_cast<size_t>(s.pos)]) << s.pos;
    }
    for (const int64_t pos : {static_cast<int64_t>(2 * B + 50), int64_t{7}, static_cast<int64_t>(B + 1)}) {
        EXPECT_EQ(bseek_ahead(fp, pos), pos);
        EXPECT_EQ(bgetc(fp), data[static_cast<size_t>(pos)]) << pos;
    }
    EXPECT_EQ(bseek_ahead(fp, static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
    EXPECT_EQ(bgetc(fp), 0xFFFF);
    EXPECT_EQ(bseek_ahead(fp, 0), 0);
    EXPECT_EQ(read_all(fp), data);
    EXPECT_EQ(bclose(fp), 0);
}

TEST(BFileMemory, WritesLandInTheCallersMemoryAndNeverPastItsEnd) {
    std::vector<uint8_t> dst(3 * kBFileBufSize / 2 + 8, 0xEE);
    const std::size_t cap = dst.size() - 8;        // 8 bytes of guard behind
    BFILE* fp = bmemopen(dst.data(), cap);
    ASSERT_NE(fp, nullptr);
    std::vector<uint8_t> want;
    for (int i = 0; i < 1000; ++i) {               // bytes one at a time, then runs past a buffer
        bputc(fp, static_cast<uint8_t>(i));
        want.push_back(static_cast<uint8_t>(i));
    }
    std::vector<uint8_t> run(kBFileBufSize + 17);
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i * 7);
    bwrite(fp, run.data(), run.size());
    want.insert(want.end(), run.begin(), run.end());
    EXPECT_EQ(bflush(fp), 0);
    EXPECT_EQ(bfilelength(fp), static_cast<int64_t>(want.size()));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin()));
    const std::size_t left = cap - want.size();
    std::vector<uint8_t> too_much(left + 1, 0x11);
    bwrite(fp, too_much.data(), too_much.size());
    EXPECT_EQ(berror(fp), EFBIG) << "a write past the end fails whole";
    EXPECT_EQ(bclose(fp), -1);
    EXPECT_EQ(dst[want.size()], 0xEE) << "and writes nothing";
    EXPECT_EQ(std::count(dst.end() - 8, dst.end(), 0xEE), 8);
}

// Just past the bytes read ahead, the walk reads on: the next read begins
// where the last ended and is a whole buffer, not a seek and a short read.
TEST_F(BFileTest, SeekAheadJustPastTheBufferReadsOn) {
    const FileBytes data = pattern(3 * B);
    write_file(path, data);
    BFILE* fp = bopen(path.c_str(), kBRead);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(bgetc(fp), data[0]);
    EXPECT_EQ(lseek(fp->handle, 0, SEEK_CUR), static_cast<off_t>(B));
    for (const size_t pos : {B + 100, 2 * B + 5}) {
        EXPECT_EQ(bseek_ahead(fp, static_cast<int64_t>(pos)), static_cast<int64_t>(pos));
        EXPECT_EQ(bgetc(fp), data[pos]) << pos;
        EXPECT_EQ(lseek(fp->handle, 0, SEEK_CUR), static_cast<off_t>((pos / B + 1) * B)) << "read on from " << pos;
    }
    EXPECT_EQ(bclose(fp), 0);
}

}  // namespace
}  // namespace vond::test
