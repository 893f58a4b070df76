// The one file run: every way a run can end, each named by its outcome, with
// the limits exactly at their bounds, and the file functions of the C
// interface over it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "include/vondapi.h"
#include "io/file_run.h"
#include "platform/faults.h"
#include "platform/file.h"
#include "tests/io/compressed.h"
#include "tests/support/streams.h"
#include "tests/support/test_files.h"

namespace vond::test {
namespace {


// What happens to the input between its open and the run, as a writer
// racing the run would do it.
enum class Meddle { kNone, kAppend, kTruncate, kRedate };

void meddle(const std::string& path, Meddle m) {
    switch (m) {
        case Meddle::kNone: return;
        case Meddle::kAppend: {
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "xyz", 3), 3);
            close(fd);
            return;
        }
        case Meddle::kTruncate: ASSERT_EQ(truncate(path.c_str(), 1000), 0); return;
        case Meddle::kRedate: set_mtime(path, 981173107); return;     // the same bytes, another time
    }
}

const Bytes kData = make_data(100000, 7);
const Bytes kPacked = packed(kData);
const auto kN = static_cast<int64_t>(kData.size());
const auto kP = static_cast<int64_t>(kPacked.size());

struct Case {
    const char* what;
    FileWay way;
    Bytes input;
    FileLimits limits;
    FileCause cause;
    int64_t written;            // -1: not looked at
    Meddle meddle = Meddle::kNone;
    bool opened = true;         // false: run as over a pipe, with nothing known of the input
    const char* output = nullptr;   // a device to write to instead of a file
    int error = 0;
    int64_t trailing = 0;
    bool output_full = false;
};

std::vector<Case> cases() {
    const FileWay c = FileWay::kCompress, x = FileWay::kExpand;
    const FileLimits none;
    using FC = FileCause;
    return {
        {"compress", c, kData, none, FC::kDone, kP},
        {"compress, input exactly at its limit", c, kData, {kN, INT32_MAX}, FC::kDone, kP},
        {"compress, input one past its limit: refused unread", c, kData, {kN - 1, INT32_MAX}, FC::kTooLarge, 0},
        {"compress a pipe one past its limit: stopped there", c, kData, {kN - 1, INT32_MAX}, FC::kTooLarge, -1,
         Meddle::kNone, false},
        {"compress a pipe exactly at its limit", c, kData, {kN, INT32_MAX}, FC::kDone, kP, Meddle::kNone, false},
        {"compress, output exactly at its limit", c, kData, {kMaxFileInput, int32_t(kP)}, FC::kDone, kP},
        {"compress, output one past its limit", c, kData, {kMaxFileInput, int32_t(kP - 1)}, FC::kTooLarge, kP - 1,
         Meddle::kNone, true, nullptr, 0, 0, true},
        {"compress onto a full disk", c, kData, none, FC::kWriteError, -1, Meddle::kNone, true, "/dev/full", ENOSPC},
        {"compress, grown after its open", c, kData, none, FC::kChanged, -1, Meddle::kAppend},
        {"compress, cut after its open", c, kData, none, FC::kChanged, -1, Meddle::kTruncate},
        {"compress, redated after its open", c, kData, none, FC::kChanged, kP, Meddle::kRedate},
        {"compress a pipe that changed: nothing to compare", c, kData, none, FC::kDone, -1, Meddle::kAppend, false},
        {"expand", x, kPacked, none, FC::kDone, kN},
        {"expand, output exactly at its limit", x, kPacked, {kMaxFileInput, int32_t(kN)}, FC::kDone, kN},
        {"expand, output one past its limit", x, kPacked, {kMaxFileInput, int32_t(kN - 1)}, FC::kTooLarge, kN - 1,
         Meddle::kNone, true, nullptr, 0, 0, true},
        {"expand, bytes after the stream", x, cat(kPacked, {'T', 'A', 'I', 'L'}), none, FC::kTrailing, kN,
         Meddle::kNone, true, nullptr, 0, 4},
        {"expand, no signature", x, cat({'G', 'I', 'F', '8', '9', 'a'}, Bytes(50, 1)), none, FC::kNoSignature, 0},
        {"expand, shorter than a signature", x, {0x07, 'V', 'O'}, none, FC::kNoSignature, 0},
        {"expand, cut short", x, Bytes(kPacked.begin(), kPacked.end() - 40), none, FC::kCorrupt, -1},
        {"expand, a bad code size", x, cat(kSig, {0x0c, 0, 0}), none, FC::kCorrupt, 0},
        {"expand onto a full disk", x, kPacked, none, FC::kWriteError, -1, Meddle::kNone, true, "/dev/full", ENOSPC},
        {"expand, grown after its open", x, kPacked, none, FC::kChanged, kN, Meddle::kAppend, true, nullptr, 0, 3},
        {"expand, redated after its open", x, kPacked, none, FC::kChanged, kN, Meddle::kRedate},
    };
}

class FileRunTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
};

// Each way a run ends is its own outcome, with what it read and wrote; an
// output the outcome calls whole holds exactly what the input stands for.
TEST_F(FileRunTest, EachWayARunEndsIsNamed) {
    for (const Case& c : cases()) {
        write_file(src, c.input);
        platform::FileInfo opened;
        platform::Fd in(platform::open_regular(AT_FDCWD, src.c_str(), O_RDONLY, &opened));
        ASSERT_TRUE(in) << c.what;
        meddle(src, c.meddle);
        platform::Fd out(open(c.output ? c.output : dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(out) << c.what;
        const FileOutcome o = run_file(c.way, in.get(), c.opened ? &opened : nullptr, out.get(), c.limits);
        EXPECT_EQ(o.cause, c.cause) << c.what << ": " << outcome_text(c.way, o);
        EXPECT_EQ(o.error, c.error) << c.what;
        EXPECT_EQ(o.trailing, c.trailing) << c.what;
        EXPECT_EQ(o.output_full, c.output_full) << c.what;
        if (c.written >= 0) {
            EXPECT_EQ(o.written, c.written) << c.what;
        }
        if (c.output) continue;
        const Bytes got = read_file(dst);
        EXPECT_EQ(int64_t(got.size()), o.written) << c.what << ": every byte counted reached the file";
        if (!o.whole() || c.meddle != Meddle::kNone) continue;
        EXPECT_EQ(got, c.way == FileWay::kCompress ? kPacked : kData) << c.what;
        EXPECT_EQ(o.read, int64_t(c.input.size())) << c.what << ": read to its end";
    }
}

// A descriptor that can't be read (a directory) is a read error with the
// system's reason, either way.
TEST_F(FileRunTest, AFailedReadIsARunOfItsOwn) {
    for (FileWay way : {FileWay::kCompress, FileWay::kExpand}) {
        platform::Fd in(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        platform::Fd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(in && out);
        const FileOutcome o = run_file(way, in.get(), nullptr, out.get());
        EXPECT_EQ(o.cause, FileCause::kReadError);
        EXPECT_EQ(o.error, EISDIR);
        EXPECT_STREQ(outcome_text(way, o), platform::error_text(-EISDIR));
    }
}

// A caller that knows the input's length (it opened the file) has the
// system asked nothing more of it before the run: a look at the descriptor
// that fails is the one after the read, and names the system's reason,
// never a want of memory.
TEST_F(FileRunTest, AKnownLengthIsNotAskedAgain) {
    for (FileWay way : {FileWay::kCompress, FileWay::kExpand}) {
        write_file(src, way == FileWay::kCompress ? kData : kPacked);
        platform::FileInfo opened;
        platform::Fd in(platform::open_regular(AT_FDCWD, src.c_str(), O_RDONLY, &opened));
        platform::Fd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(in && out);
        platform::faults::arm(platform::faults::Call::kStat, 1, EIO);
        const FileOutcome o = run_file(way, in.get(), &opened, out.get());
        platform::faults::disarm();
        EXPECT_EQ(o.cause, FileCause::kReadError) << outcome_text(way, o);
        EXPECT_EQ(o.error, EIO);
    }
}

// The sentences people see: a limit is told by the side that reached it.
TEST_F(FileRunTest, TheTextSaysWhichLimitWasReached) {
    FileOutcome input_side{FileCause::kTooLarge};
    FileOutcome output_side{FileCause::kTooLarge};
    output_side.output_full = true;
    EXPECT_STREQ(outcome_text(FileWay::kCompress, input_side), "larger than a compressed file can hold (2 GiB)");
    EXPECT_STREQ(outcome_text(FileWay::kCompress, output_side), "compressed data would reach 2 GiB, the format's limit");
    EXPECT_STREQ(outcome_text(FileWay::kExpand, output_side), "expands to 2 GiB or more, the format's limit");
    EXPECT_STREQ(outcome_text(FileWay::kExpand, {FileCause::kNoSignature}), "not a compressed file");
    EXPECT_STREQ(outcome_text(FileWay::kExpand, {FileCause::kChanged}), "file changed as we read it");
}

// The file functions keep their results: a changed input fails the run
// (-1), and the output stays as far as it was written, dated.
FileOutcome append_then_run(FileWay way, BFILE* in, const platform::FileInfo* opened, BFILE* out, void* path) {
    meddle(static_cast<const char*>(path), Meddle::kAppend);
    return run_file(way, in, opened, out);
}

TEST_F(FileRunTest, TheFileFunctionsFailARunWhoseInputChanged) {
    write_file(src, kData);
    set_mtime(src, 981173107);
    EXPECT_EQ(file_operation(FileWay::kCompress, src.c_str(), dst.c_str(), append_then_run,
                             const_cast<char*>(src.c_str())),
              VOND_FAILED);
    EXPECT_EQ(read_file(dst), packed(cat(kData, {'x', 'y', 'z'}))) << "what was read, as read";
    write_file(src, kPacked);
    EXPECT_EQ(file_operation(FileWay::kExpand, src.c_str(), dst.c_str(), append_then_run,
                             const_cast<char*>(src.c_str())),
              VOND_FAILED);
    EXPECT_EQ(read_file(dst), kData);
    // Unchanged, the same files give the results of CompressFile/ExpandFile.
    write_file(src, kData);
    EXPECT_EQ(compress_file(src.c_str(), dst.c_str()), kP);
    EXPECT_EQ(expand_file(dst.c_str(), src.c_str()), kN);
}

}  // namespace
}  // namespace vond::test
