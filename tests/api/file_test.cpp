// CompressFile / ExpandFile on real files: exact output and results, the
// date carried over on every path, the refusals, and failures of real
// components (a full disk, a file cut short under a run, a FIFO).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/comp.h"
#include "engine/decomp.h"
#include "include/vondapi.h"
#include "io/bfile.h"
#include "io/file_run.h"
#include "tests/support/test_files.h"
#include "tests/support/streams.h"

namespace vond::test {
namespace {

const Bytes kSig = {0x07, 'V', 'O', 'N', 'D', 0x1A};

// The code stream of the data functions for the same bytes.
Bytes data_stream(const Bytes& in) {
    MemSource src{in};
    MemSink sink;
    EXPECT_EQ(LZCompress(8, src.as_source(), sink.as_sink()), 0);
    return sink.data;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A moment with an odd second and a fraction: the output carries it as the
// even second below, the DOS time's step.
constexpr time_t kStamp = 981173107;                  // 2001-02-03 04:05:07 UTC
constexpr time_t kStampDos = kStamp - 1;

void expect_dated(const std::string& path, const char* what) {
    const struct timespec t = mtime_of(path);
    EXPECT_EQ(t.tv_sec, kStampDos) << what;
    EXPECT_EQ(t.tv_nsec, 0) << what;
}

class FileTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::string in = dir / "in.bin";
    const std::string packed = dir / "in.vnd";
    const std::string out = dir / "out.bin";

    void make_input(const std::string& path, const Bytes& data) {
        write_file(path, data);
        set_mtime(path, kStamp, 500000000);
    }
};

struct Input {
    const char* name;
    Bytes data;
};

// Inputs around the buffered file's buffer size.
constexpr size_t kBuffer = kBFileBufSize;

std::vector<Input> inputs() {
    Bytes all_values(256 * 3);
    for (size_t i = 0; i < all_values.size(); ++i) all_values[i] = static_cast<uint8_t>(i);
    return {
        {"empty", {}},
        {"one_byte", {0x41}},
        {"self_reference", {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}},
        {"all_byte_values", all_values},
        {"buffer_minus_one", make_data(kBuffer - 1, 1)},
        {"buffer", make_data(kBuffer, 2)},
        {"buffer_plus_one", make_data(kBuffer + 1, 3)},
        {"fills_the_table_often", make_data(400000, 4, 256, 60)},
        {"incompressible", make_data(70000, 5, 256, 0)},
        {"zeros", Bytes(300000, 0)},
    };
}

// The compressed file is the signature and exactly the data functions'
// stream; its result is its length; both outputs carry the input's date.
TEST_F(FileTest, CompressesToTheDataStreamAndExpandsBack) {
    for (const Input& c : inputs()) {
        make_input(in, c.data);
        const Bytes want = cat(kSig, data_stream(c.data));
        EXPECT_EQ(compress_file(in.c_str(), packed.c_str()), static_cast<int32_t>(want.size())) << c.name;
        EXPECT_EQ(read_file(packed), want) << c.name;
        expect_dated(packed, c.name);

        EXPECT_EQ(expand_file(packed.c_str(), out.c_str()), static_cast<int32_t>(c.data.size())) << c.name;
        EXPECT_EQ(read_file(out), c.data) << c.name;
        expect_dated(out, c.name);
    }
}

TEST_F(FileTest, EmptyInputGivesTwelveBytes) {
    make_input(in, {});
    EXPECT_EQ(compress_file(in.c_str(), packed.c_str()), 12);
    EXPECT_EQ(read_file(packed), cat(kSig, {0x08, 0x03, 0x00, 0x03, 0x02, 0x00}));
    EXPECT_EQ(expand_file(packed.c_str(), out.c_str()), 0);
    EXPECT_TRUE(exists(out));
    EXPECT_EQ(file_size(out), 0);
}

TEST_F(FileTest, LongerOldOutputIsEmptiedFirst) {
    const Bytes data = make_data(1000, 7);
    make_input(in, data);
    write_file(packed, Bytes(50000, 0xEE));
    const int32_t n = compress_file(in.c_str(), packed.c_str());
    EXPECT_EQ(file_size(packed), n);
    write_file(out, Bytes(50000, 0xEE));
    EXPECT_EQ(expand_file(packed.c_str(), out.c_str()), 1000);
    EXPECT_EQ(read_file(out), data);
}

TEST_F(FileTest, BytesAfterTheStreamAreIgnored) {
    const Bytes data = make_data(20000, 8);
    const Bytes file = cat(kSig, data_stream(data));
    for (const Bytes& tail : {Bytes{0x00}, Bytes{0x08, 0x03, 0x00, 0x03, 0x02, 0x00}, Bytes(5000, 0xFF)}) {
        make_input(packed, cat(file, tail));
        EXPECT_EQ(expand_file(packed.c_str(), out.c_str()), 20000);
        EXPECT_EQ(read_file(out), data);
    }
}

// Every failing ExpandFile leaves the output (empty when it failed before its
// first byte) and dates it.
TEST_F(FileTest, BadCompressedFilesFailButTheOutputIsDated) {
    const Bytes data = make_data(30000, 9);
    const Bytes stream = data_stream(data);
    const Bytes good = cat(kSig, stream);
    struct Case {
        const char* what;
        Bytes file;
        bool empty_output;
    };
    Bytes bad_sig_byte = good;
    bad_sig_byte[3] ^= 0x20;                          // 'n' for 'N'
    Bytes bad_size = good;
    bad_size[6] = 12;
    const std::vector<Case> cases = {
        {"empty file", {}, true},
        {"five signature bytes", Bytes(kSig.begin(), kSig.begin() + 5), true},
        {"signature only", kSig, true},
        {"a signature byte differs", bad_sig_byte, true},
        {"code stream without signature", stream, true},
        {"code size byte 12", bad_size, true},
        {"cut after the size byte", Bytes(good.begin(), good.begin() + 7), true},
        {"cut in the middle", Bytes(good.begin(), good.begin() + long(good.size() / 2)), false},
        {"empty block missing", Bytes(good.begin(), good.end() - 1), false},
    };
    for (const Case& c : cases) {
        make_input(packed, c.file);
        write_file(out, Bytes(100, 'x'));
        EXPECT_EQ(expand_file(packed.c_str(), out.c_str()), -1) << c.what;
        ASSERT_TRUE(exists(out)) << c.what;
        const Bytes got = read_file(out);
        if (c.empty_output) EXPECT_TRUE(got.empty()) << c.what;
        else EXPECT_EQ(got, Bytes(data.begin(), data.begin() + long(got.size()))) << c.what;
        expect_dated(out, c.what);
    }
}

// A compressed file cut in the middle: the output keeps exactly the bytes
// that the decoder hands out, one at a time, before it meets the cut.
TEST_F(FileTest, CutFileKeepsEveryByteDecodedBeforeTheCut) {
    const Bytes data = make_data(200000, 17);
    const Bytes stream = data_stream(data);
    const Bytes cut(stream.begin(), stream.begin() + long(stream.size() / 2));
    MemSource src{cut};
    MemSink decoded;
    ASSERT_EQ(LZDecompress(src.as_source(), decoded.as_sink()), -1);
    ASSERT_GT(decoded.data.size(), 50000u);

    make_input(packed, cat(kSig, cut));
    EXPECT_EQ(expand_file(packed.c_str(), out.c_str()), -1);
    EXPECT_EQ(read_file(out), decoded.data);
}

TEST_F(FileTest, MissingInputCreatesNoOutput) {
    EXPECT_EQ(compress_file((dir / "missing").c_str(), out.c_str()), -2);
    EXPECT_EQ(expand_file((dir / "missing").c_str(), out.c_str()), -2);
    EXPECT_EQ(compress_file(nullptr, out.c_str()), -2);
    EXPECT_EQ(expand_file(nullptr, out.c_str()), -2);
    EXPECT_FALSE(exists(out));
}

TEST_F(FileTest, UncreatableOutput) {
    make_input(in, make_data(100, 10));
    make_input(packed, cat(kSig, data_stream(make_data(100, 10))));
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    for (const std::string& name : {dir / "no/such/dir/out", dir / "sub", std::string()}) {
        const char* o = name.empty() ? nullptr : name.c_str();
        EXPECT_EQ(compress_file(in.c_str(), o), -3) << name;
        EXPECT_EQ(expand_file(packed.c_str(), o), -3) << name;
    }
    EXPECT_EQ(read_file(in), make_data(100, 10));
    EXPECT_EQ(mtime_of(in).tv_sec, kStamp) << "the input is left alone";
    EXPECT_FALSE(exists(dir / "no"));
}

// The output names the input's file: refused before anything is emptied or
// dated, whatever the spelling.
TEST_F(FileTest, SameFileIsRefusedAndUntouched) {
    const Bytes data = make_data(5000, 11);
    const Bytes compressed = cat(kSig, data_stream(data));
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    for (const auto& [file, body] : {std::pair{in, data}, std::pair{packed, compressed}}) {
        make_input(file, body);
        const std::string base = file.substr(dir.path().size() + 1);
        ASSERT_EQ(link(file.c_str(), (dir / "hard").c_str()), 0);
        ASSERT_EQ(symlink(base.c_str(), (dir / "soft").c_str()), 0);
        for (const std::string& name : {file, dir / "hard", dir / "soft", dir / ("sub/../" + base),
                                        dir.path() + "/./" + base}) {
            EXPECT_EQ(compress_file(file.c_str(), name.c_str()), -3) << name;
            EXPECT_EQ(expand_file(file.c_str(), name.c_str()), -3) << name;
            EXPECT_EQ(read_file(file), body) << name;
            const struct timespec t = mtime_of(file);
            EXPECT_EQ(t.tv_sec, kStamp) << name;
            EXPECT_EQ(t.tv_nsec, 500000000) << name;
        }
        unlink((dir / "hard").c_str());
        unlink((dir / "soft").c_str());
    }
}

// A FIFO (even one with no writer), a directory or a device is refused at
// once: no read that could wait, no output.
TEST_F(FileTest, NonRegularInputIsRefusedWithoutBlocking) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    alarm(20);                                        // a blocked open fails the run
    for (const std::string& name : {dir / "fifo", dir / "sub", std::string("/dev/zero"),
                                    std::string("/dev/null")}) {
        EXPECT_EQ(compress_file(name.c_str(), out.c_str()), -2) << name;
        EXPECT_EQ(expand_file(name.c_str(), out.c_str()), -2) << name;
        EXPECT_FALSE(exists(out)) << name;
    }
    alarm(0);
}

// The output can't be reopened to set its date (/dev/null is not a regular
// file): the result stays what the run earned.
TEST_F(FileTest, ResultStandsWhenTheOutputCanNotBeDated) {
    const Bytes data = make_data(10000, 12);
    make_input(in, data);
    make_input(packed, cat(kSig, data_stream(data)));
    EXPECT_EQ(compress_file(in.c_str(), "/dev/null"), static_cast<int32_t>(file_size(packed)));
    EXPECT_EQ(expand_file(packed.c_str(), "/dev/null"), 10000);
}

TEST_F(FileTest, PathsLongerThanSixtyFourCharacters) {
    std::string deep = dir.path();
    for (int i = 0; i < 3; ++i) {
        deep += "/" + std::string(90, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    const Bytes data = make_data(9000, 13);
    make_input(deep + "/input.txt", data);
    EXPECT_GT(compress_file((deep + "/input.txt").c_str(), (deep + "/packed.vnd").c_str()), 6);
    EXPECT_EQ(expand_file((deep + "/packed.vnd").c_str(), (deep + "/output.txt").c_str()), 9000);
    EXPECT_EQ(read_file(deep + "/output.txt"), data);
}

TEST_F(FileTest, FullDeviceFailsTheRun) {
    for (size_t n : {0u, 5000u, 200000u}) {                // fits the buffer; fails in the run
        const Bytes data = make_data(n, 14, 256, 0);
        make_input(in, data);
        EXPECT_EQ(compress_file(in.c_str(), "/dev/full"), -1) << n;
        make_input(packed, cat(kSig, data_stream(data)));
        EXPECT_EQ(expand_file(packed.c_str(), "/dev/full"), n == 0 ? 0 : -1)
            << "an empty expansion writes nothing; n=" << n;
    }
}

// A small tmpfs in a private mount namespace: the disk fills up part way
// through a file.  Needs root (or user namespaces); the run happens in a child
// so that the mount stays there.
TEST_F(FileTest, FullFileSystemFailsTheRun) {
    const Bytes big = make_data(300000, 15, 256, 0);  // packs to about 400 KB
    const Bytes small = make_data(3000, 16);
    make_input(in, big);
    make_input(packed, cat(kSig, data_stream(big)));
    make_input(dir / "small.bin", small);
    const std::string mnt = dir / "mnt";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        int32_t r[4] = {-100, -100, -100, -100};
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") == 0) {
            r[0] = compress_file(in.c_str(), (mnt + "/a").c_str());
            r[1] = expand_file(packed.c_str(), (mnt + "/b").c_str());
            unlink((mnt + "/a").c_str());
            unlink((mnt + "/b").c_str());
            r[2] = compress_file((dir / "small.bin").c_str(), (mnt + "/c").c_str());
            r[3] = static_cast<int32_t>(file_size(mnt + "/c"));
        }
        (void)!write(fds[1], r, sizeof r);
        _exit(0);
    }
    close(fds[1]);
    int32_t r[4];
    const ssize_t got = read(fds[0], r, sizeof r);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof r));
    if (r[0] == -100) GTEST_SKIP() << "can't mount a tmpfs in a private mount namespace (not root?)";
    EXPECT_EQ(r[0], -1) << "CompressFile onto a full disk";
    EXPECT_EQ(r[1], -1) << "ExpandFile onto a full disk";
    EXPECT_GT(r[2], 6) << "a file that fits";
    EXPECT_EQ(r[3], r[2]);
}

// A file that could never be expanded again (a compressed file expands to a
// signed 32-bit count of bytes) fails at once: -1, nothing read, the output
// empty and dated, as after any failed run.
TEST_F(FileTest, AnInputTooLargeToExpandAgainFails) {
    write_file(out, Bytes(100, 1));
    {
        const int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, int64_t{1} << 31), 0);         // sparse, one byte past the bound
        close(fd);
    }
    set_mtime(in, kStamp, 500000000);
    EXPECT_EQ(compress_file(in.c_str(), out.c_str()), VOND_FAILED);
    EXPECT_EQ(file_size(out), 0);
    expect_dated(out, "the refused run's output");
}

// A file that reports a size of 0 and holds more is read whole.
TEST_F(FileTest, AFileThatReportsNoSizeIsReadWhole) {
    EXPECT_EQ(expand_file("/proc/self/status", packed.c_str()), -1) << "not a compressed file";
    EXPECT_GT(compress_file("/proc/self/status", packed.c_str()), 12);
    EXPECT_GT(expand_file(packed.c_str(), out.c_str()), 100);
}

}  // namespace
}  // namespace vond::test
