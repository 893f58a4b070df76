// The temporary file written beside its target: nothing to see until it is
// committed or published, nothing left when it is dropped, and publishing
// never replaces a file that is there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/fsat.h"
#include "tests/support/test_files.h"

namespace vond::platform {
namespace {

using test::names_in;

TEST(TempFileTest, CommitReplacesInOneStepAndADroppedFileLeavesNothing) {
    test::TempDir dir;
    test::write_file(dir / "target", {1, 2, 3});
    const int dfd = open_dir_at(AT_FDCWD, dir.path().c_str());
    ASSERT_GE(dfd, 0);
    {
        TempFile dropped;
        ASSERT_TRUE(dropped.create(dfd));
        ASSERT_TRUE(file_write(dropped.fd(), "xyz", 3));
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"target"}));
    {
        TempFile kept;
        ASSERT_TRUE(kept.create(dfd));
        ASSERT_TRUE(file_write(kept.fd(), "new", 3));
        EXPECT_EQ(test::read_file(dir / "target"), (test::FileBytes{1, 2, 3}));   // not yet
        ASSERT_TRUE(kept.commit("target"));
    }
    EXPECT_EQ(test::read_file(dir / "target"), (test::FileBytes{'n', 'e', 'w'}));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"target"}));
    close(dfd);
}

TEST(TempFileTest, PublishingNeverReplacesAFileThatIsThere) {
    test::TempDir dir;
    const int dfd = open_dir_at(AT_FDCWD, dir.path().c_str());
    ASSERT_GE(dfd, 0);
    TempFile first, second;
    ASSERT_TRUE(first.create(dfd) && second.create(dfd));
    ASSERT_TRUE(file_write(first.fd(), "1", 1) && file_write(second.fd(), "2", 1));
    ASSERT_TRUE(first.publish("lib"));
    EXPECT_FALSE(second.publish("lib"));
    EXPECT_EQ(errno, EEXIST);
    const int fd = first.release();
    EXPECT_EQ(test::read_file(dir / "lib"), (test::FileBytes{'1'}));
    EXPECT_TRUE(same_file_at(fd, dfd, "lib"));
    close(fd);
    close(dfd);
}

}  // namespace
}  // namespace vond::platform
