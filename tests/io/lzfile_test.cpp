// Compressed streams over open records: a stream written after other bytes
// and read out of the middle of a file, and the limits on the bytes read and
// written that keep a run inside its part of the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "include/vondapi.h"
#include "io/file_run.h"
#include "io/lzfile.h"
#include "tests/support/test_files.h"
#include "tests/io/compressed.h"
#include "tests/support/streams.h"

namespace vond::test {
namespace {

const Bytes kHead = {'H', 'D', 'R'};
const Bytes kTail = {'T', 'A', 'I', 'L'};

Bytes prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(std::min(n, b.size()))); }

class LzFileTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";

    // Opens `path` by descriptor at `pos` and runs `fn` on a record over it.
    template <class Fn>
    void with_record(const std::string& path, int flags, int16_t mode, off_t pos, Fn fn) {
        const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, pos, SEEK_SET), pos);
        BFILE* fp = bdopen(fd, mode);
        ASSERT_NE(fp, nullptr);
        fn(fp);
        EXPECT_EQ(bclose(fp), 0);
        close(fd);
    }
};

struct Data {
    const char* name;
    Bytes bytes;
};
std::vector<Data> datas() {
    return {{"empty", {}}, {"mixed", make_data(100000, 1)}, {"zeros", Bytes(300000, 0)}};
}

// Compressing after a header: the stream lands behind it, the result counts
// the signature, and a limit below the stream's size fails the run with no
// byte past the limit written.
TEST_F(LzFileTest, CompressesBehindOtherBytesUpToTheLimit) {
    for (const Data& d : datas()) {
        write_file(src, d.bytes);
        const Bytes want = packed(d.bytes);
        const auto n = static_cast<int32_t>(want.size());
        struct Case { int32_t max_out; int32_t result; size_t written; };
        for (Case c : {Case{INT32_MAX, n, want.size()}, Case{n, n, want.size()},
                       Case{n - 1, -1, want.size() - 1}, Case{n / 2, -1, size_t(n / 2)},
                       Case{5, -1, 5}, Case{0, -1, 0}, Case{-1, -1, 0}}) {
            write_file(dst, kHead);
            OpenFile in(bopen(src.c_str(), kBRead));
            ASSERT_TRUE(in);
            with_record(dst, O_WRONLY, kBWrite, 3, [&](BFILE* out) {
                EXPECT_EQ(lz_compress_stream(in.get(), out, c.max_out), c.result) << d.name << " " << c.max_out;
            });
            EXPECT_EQ(read_file(dst), cat(kHead, prefix(want, c.written))) << d.name << " " << c.max_out;
        }
    }
}

// A stream in the middle of a file: in_limit keeps the run inside it, the
// record is left right behind the stream, and max_out caps what is written.
TEST_F(LzFileTest, ExpandsOutOfTheMiddleOfAFileWithinBothLimits) {
    for (const Data& d : datas()) {
        const Bytes stream = packed(d.bytes);
        const auto n = static_cast<int64_t>(stream.size());
        const auto size = static_cast<int32_t>(d.bytes.size());
        write_file(src, cat(cat(kHead, stream), kTail));
        struct Case { int64_t in_limit; int32_t max_out; int32_t result; size_t written; };
        for (Case c : {Case{INT64_MAX, INT32_MAX, size, d.bytes.size()}, Case{n, size, size, d.bytes.size()},
                       Case{n - 1, INT32_MAX, -1, SIZE_MAX}, Case{3, INT32_MAX, -1, 0}, Case{0, INT32_MAX, -1, 0},
                       Case{-5, INT32_MAX, -1, 0}, Case{n, size - 1, -1, d.bytes.size() - 1},
                       Case{n, size / 2, -1, size_t(size / 2)}}) {
            if (c.in_limit == n && c.result < 0 && std::max(c.max_out, 0) >= size) continue;  // nothing to cap
            const std::string what = std::string(d.name) + " in_limit " + std::to_string(c.in_limit) +
                                     " max_out " + std::to_string(c.max_out);
            OpenFile out(bopen(dst.c_str(), kBWrite));
            ASSERT_TRUE(out);
            with_record(src, O_RDONLY, kBRead, 3, [&](BFILE* in) {
                EXPECT_EQ(lz_expand_stream(in, c.in_limit, out.get(), c.max_out), c.result) << what;
                if (c.result >= 0) {
                    EXPECT_EQ(bgetc(in), 'T') << what;
                }
            });
            EXPECT_EQ(out.close(), 0);
            const Bytes got = read_file(dst);
            if (c.written == SIZE_MAX) EXPECT_EQ(got, prefix(d.bytes, got.size())) << what;
            else EXPECT_EQ(got, prefix(d.bytes, c.written)) << what;
        }
    }
}

// Reads past the end of a short file, as a signature check does, leave the
// record as it was at the end: nothing pending, nothing consumed twice.
TEST_F(LzFileTest, ShortSignatureFailsAndLeavesTheRecordAtTheEnd) {
    for (size_t n : {0u, 1u, 4u, 5u}) {
        write_file(src, Bytes(kSig.begin(), kSig.begin() + long(n)));
        OpenFile in(bopen(src.c_str(), kBRead));
        OpenFile out(bopen(dst.c_str(), kBWrite));
        ASSERT_TRUE(in && out);
        EXPECT_EQ(lz_expand_stream(in.get(), INT64_MAX, out.get()), -1) << n;
        EXPECT_LE(in.get()->bufr_ptr, in.get()->bytes) << n;
        EXPECT_EQ(bgetc(in.get()), 0xFFFF) << n;
        EXPECT_EQ(in.close(), 0) << n;
    }
}

TEST_F(LzFileTest, BadSignatureOrWrongRecordsFail) {
    Bytes bad = packed(make_data(1000, 2));
    bad[1] = 'v';
    write_file(src, bad);
    OpenFile in(bopen(src.c_str(), kBRead));
    OpenFile out(bopen(dst.c_str(), kBWrite));
    ASSERT_TRUE(in && out);
    EXPECT_EQ(lz_expand_stream(in.get(), INT64_MAX, out.get()), -1);
    EXPECT_EQ(lz_expand_stream(nullptr, INT64_MAX, out.get()), -1);
    EXPECT_EQ(lz_expand_stream(in.get(), INT64_MAX, nullptr), -1);
    EXPECT_EQ(lz_compress_stream(nullptr, out.get()), -1);
    EXPECT_EQ(lz_compress_stream(in.get(), nullptr), -1);
    EXPECT_EQ(lz_compress_stream(out.get(), in.get()), -1) << "records the other way round";
    EXPECT_EQ(lz_expand_stream(out.get(), INT64_MAX, in.get()), -1);
    EXPECT_EQ(out.close(), 0);
    EXPECT_TRUE(read_file(dst).empty());
}

// A moment with an odd second: the output carries the even second below it.
constexpr time_t kStamp = 981173107;                  // 2001-02-03 04:05:07 UTC

struct Swap {
    std::string name, moved, other;
    bool link;
};

// Compresses, then moves the output away from its name and puts another file
// (or a link to one) there, as a rename racing the run would.
FileOutcome compress_then_swap(FileWay way, BFILE* in, const platform::FileInfo* opened, BFILE* out, void* ctx) {
    const auto& swap = *static_cast<const Swap*>(ctx);
    const FileOutcome r = run_file(way, in, opened, out);
    if (rename(swap.name.c_str(), swap.moved.c_str()) != 0) return {FileCause::kNoMemory};
    if (!swap.link) write_file(swap.name, {1, 2, 3});
    else if (symlink(swap.other.c_str(), swap.name.c_str()) != 0) return {FileCause::kNoMemory};
    return r;
}

// The date goes on the file the run wrote, wherever its name leads by then;
// a file that is not regular is never dated.
TEST_F(LzFileTest, DatesTheFileItWroteNotWhatItsNameLeadsTo) {
    write_file(src, make_data(5000, 3));
    set_mtime(src, kStamp);
    const auto want = static_cast<int32_t>(packed(make_data(5000, 3)).size());
    const std::string other = dir / "other";
    for (bool link : {false, true}) {
        write_file(other, {9});
        Swap swap{dst, dir / "moved", other, link};
        EXPECT_EQ(file_operation(FileWay::kCompress, src.c_str(), dst.c_str(), compress_then_swap, &swap), want) << link;
        EXPECT_EQ(mtime_of(swap.moved).tv_sec, kStamp - 1) << link;
        EXPECT_NE(mtime_of(dst).tv_sec, kStamp - 1) << "the file now at the name; link=" << link;
        EXPECT_NE(mtime_of(other).tv_sec, kStamp - 1) << link;
        unlink(dst.c_str());
    }
    const struct timespec before = mtime_of("/dev/null");
    EXPECT_EQ(compress_file(src.c_str(), "/dev/null"), want);
    const struct timespec after = mtime_of("/dev/null");
    EXPECT_EQ(after.tv_sec, before.tv_sec);
    EXPECT_EQ(after.tv_nsec, before.tv_nsec);
}

// The file functions keep no state between calls: runs on many threads at
// once, each over files of its own, give each its own exact result.
TEST_F(LzFileTest, RunsOnThreadsDoNotMeet) {
    constexpr int kThreads = 8;
    std::vector<Bytes> data;
    for (int i = 0; i < kThreads; ++i) {
        data.push_back(make_data(100000 + 1000 * size_t(i), uint32_t(30 + i), i % 2 ? 256 : 16));
        write_file(dir / ("in" + std::to_string(i)), data.back());
    }
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const std::string n = std::to_string(i);
            const std::string in = dir / ("in" + n), z = dir / ("z" + n), back = dir / ("back" + n);
            const int32_t packed_size = compress_file(in.c_str(), z.c_str());
            const int32_t size = expand_file(z.c_str(), back.c_str());
            ok[size_t(i)] = packed_size == static_cast<int32_t>(packed(data[size_t(i)]).size()) &&
                            size == static_cast<int32_t>(data[size_t(i)].size());
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(ok[size_t(i)], 1) << i;
        EXPECT_EQ(read_file(dir / ("back" + std::to_string(i))), data[size_t(i)]) << i;
    }
}

}  // namespace
}  // namespace vond::test
