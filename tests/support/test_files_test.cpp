// The file helpers that the tests, the fuzzers and the benchmarks share: the
// scratch directory leaves nothing behind, and every failure is reported,
// never taken for an empty file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "tests/support/test_files.h"

namespace vond::test {
namespace {

// Runs with TMPDIR pointing at `dir` and puts the old value back.
class TmpdirAt {
public:
    explicit TmpdirAt(const std::string& dir) {
        // The value is copied before setenv runs, which may invalidate the pointer getenv gave;
        // had_ tells an unset variable from an empty one, so the destructor can unset it again.
        if (const char* old = std::getenv("TMPDIR")) old_ = old, had_ = true;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpdirAt() { had_ ? setenv("TMPDIR", old_.c_str(), 1) : unsetenv("TMPDIR"); }

private:
    std::string old_;
    bool had_ = false;
};

TEST(TempDirTest, IsMadeUnderTmpdirAndRemovedWithEverythingInIt) {
    const TempDir outer;
    // Declared after outer, so it is destroyed first: TMPDIR has its old value back before the
    // directory it named is removed.
    const TmpdirAt at(outer.path());
    std::string inner_path;
    {
        const TempDir inner("vond.probe");
        inner_path = inner.path();
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(inner_path.rfind(outer.path() + "/vond.probe.", 0), 0u) << inner_path;
        ASSERT_EQ(mkdir((inner / "sub").c_str(), 0700), 0);
        write_text(inner / "sub/file", "x");
        // The removal has to delete the link itself, as its target doesn't exist.
        ASSERT_EQ(symlink("/nonexistent", (inner / "dangling").c_str()), 0);
        const TempDir sibling("vond.probe");
        EXPECT_NE(sibling.path(), inner_path) << "each scratch directory is its own";
    }
    EXPECT_FALSE(exists(inner_path));
    // An empty list also covers sibling, whose path isn't kept for a check of its own.
    EXPECT_EQ(names_in(outer.path()), std::vector<std::string>{});
}

TEST(TempDirTest, AParentThatCannotHoldItThrows) {
    const TempDir outer;
    // Nothing creates this directory, and mkdtemp makes only the last component of its path, so it
    // fails.
    const TmpdirAt at(outer / "missing");
    EXPECT_THROW(TempDir(), std::system_error);
}

TEST(FileHelpersTest, WhatIsWrittenIsReadBackWhole) {
    const TempDir dir;
    // 65536 is exactly try_read_file's buffer; 200001 is three such buffers and 3393 bytes more.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{200001}}) {
        FileBytes data(n);
        // i * 7 alone would repeat every 256 bytes and make all full buffers alike; with i / 251
        // added, byte 0 is 0 and byte 65536 is 5, so swapped or repeated buffers show.
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
        write_file(dir / "f", data);
        EXPECT_EQ(file_size(dir / "f"), static_cast<int64_t>(n));
        EXPECT_EQ(read_file(dir / "f"), data) << n;
    }
    write_text(dir / "f", "short");
    EXPECT_EQ(read_text(dir / "f"), "short") << "a shorter write empties the file first";
}

TEST(FileHelpersTest, FailuresThrowNamingThePathOrComeBackAsAResult) {
    const TempDir dir;
    const std::string missing = dir / "missing";
    try {
        read_file(missing);
        ADD_FAILURE() << "a missing file read as empty";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    EXPECT_THROW(write_file(dir / "no/such/dir", FileBytes{1}), std::system_error);
    EXPECT_THROW(mtime_of(missing), std::system_error);
    EXPECT_THROW(set_mtime(missing, 1), std::system_error);
    // This one comes from directory_iterator, not from throw_errno.
    EXPECT_THROW(names_in(missing), std::filesystem::filesystem_error);
    EXPECT_EQ(file_size(missing), -1);

    FileBytes out{9};
    EXPECT_FALSE(try_read_file(missing, out));
    EXPECT_EQ(errno, ENOENT);
    const FileBytes big(100000, 1);
    // Cleared so that the ENOENT from above can't linger into the check below.
    errno = 0;
    EXPECT_FALSE(try_write_file("/dev/full", big.data(), big.size())) << "a full disk is a failure";
    EXPECT_EQ(errno, ENOSPC);
}

TEST(FileHelpersTest, DatesAndNamesAreThoseOnDisk) {
    const TempDir dir;
    write_text(dir / "b", "");
    write_text(dir / "a", "");
    // A relative target is resolved from the link's own directory, so c leads to b there.
    ASSERT_EQ(symlink("b", (dir / "c").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (dir / "d").c_str()), 0);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(exists(dir / "d")) << "a dangling link is something at the name";
    EXPECT_FALSE(exists(dir / "e"));

    set_mtime(dir / "a", 981173106, 123456789);
    const struct timespec t = mtime_of(dir / "a");
    EXPECT_EQ(t.tv_sec, 981173106);
    EXPECT_EQ(t.tv_nsec, 123456789);
    // Dating c must change b, since set_mtime passes utimensat no flag against following links.
    set_mtime(dir / "c", 1000000000);
    EXPECT_EQ(mtime_of(dir / "b").tv_sec, 1000000000) << "a link is followed";
}

}  // namespace
}  // namespace vond::test
