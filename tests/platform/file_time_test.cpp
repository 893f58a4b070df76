// A file's DOS time set and read through a read-only descriptor, as the file
// functions stamp their outputs: only the modification time moves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file.h"
#include "tests/support/test_files.h"

namespace vond::platform {
namespace {

TEST(FileDosTime, SetsTheModificationTimeAndLeavesTheAccessTime) {
    const test::TempDir dir;
    const std::string path = dir / "stamped";
    test::write_file(path, {});
    const struct timespec before[2] = {{1000000000, 123456789}, {1100000000, 500}};  // access, modification
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), before, 0), 0);

    FileInfo info;
    const int fd = open_regular(AT_FDCWD, path.c_str(), O_RDONLY, &info);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(info.mtime.tv_sec, before[1].tv_sec);
    const DosStamp stamp{43 << 9 | 7 << 5 | 14, 9 << 11 | 41 << 5 | 17};   // 2023-07-14 09:41:34
    EXPECT_EQ(set_dos_time(fd, stamp), 0);
    ASSERT_EQ(file_info(fd, info), 0);
    EXPECT_EQ(dos_stamp_of(info), stamp);

    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, time_from_dos_stamp(stamp));
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_atim.tv_sec, before[0].tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, before[0].tv_nsec);
    EXPECT_EQ(Fd(fd).close(), 0);
}

}  // namespace
}  // namespace vond::platform
