// The platform layer's calls as every backend must give them: written
// against platform/ and std::filesystem alone, so that the same cases run
// on Linux (POSIX backend) and under wine (Win32 backend).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/dostime.h"
#include "platform/file.h"
#include "platform/output.h"

namespace vond::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test a new empty directory, reached in two ways: root is its path for
// std::filesystem, dir a descriptor for the platform calls. The helpers go through the standard
// library alone, so what a backend call did is checked by means other than the backend itself.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A directory of its own: tests run as processes side by side.
        std::random_device random;
        // create_directory returns false when the name already exists, so the loop ends only with
        // a directory this process made itself. Any other failure throws, which keeps the loop
        // from spinning.
        do root = fs::temp_directory_path() / ("vond-backend-" + std::to_string(random()) + std::to_string(random()));
        while (!fs::create_directory(root));
        dir = Fd(open_directory(kCurrentDir, root.string().c_str()));
        // A failed open leaves the negative error number in dir, which error_text turns into
        // words. The fatal assertion in SetUp also keeps the test body from running, while
        // TearDown still runs.
        ASSERT_TRUE(dir) << error_text(dir.get());
    }
    void TearDown() override {
        // Closed before the removal, because on Windows an open handle can keep a directory from
        // going away. With ec the removal doesn't throw, so a leftover doesn't fail the test.
        dir.close();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void put(const std::string& name, const std::string& text) {
        // The stream is a temporary, closed at the end of the statement, so the text is in the
        // file before the backend looks at it. An existing file is replaced whole, and binary mode
        // keeps line ends as they are.
        std::ofstream(root / name, std::ios::binary) << text;
    }
    // A file that can't be opened reads as an empty string, just like an empty one.
    std::string text_of(const std::string& name) {
        std::ifstream in(root / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Directories count too. The iterator gives no fixed order, so the names are sorted to compare
    // with a literal list.
    std::vector<std::string> names() {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(root)) all.push_back(e.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }

    fs::path root;
    Fd dir;
};

TEST_F(BackendTest, OpeningWhatStandsAtAName) {
    put("file.txt", "twelve bytes");
    fs::create_directory(root / "sub");
    struct Case {
        const char* name;
        int access;
        int result;     // 0: a descriptor
        FileKind kind;  // what file_info_at says stands there
    };
    const Case cases[] = {
        {"file.txt", kOpenRead, 0, FileKind::kRegular},
        {"file.txt", kOpenReadWrite, 0, FileKind::kRegular},
        {"missing.txt", kOpenRead, -ENOENT, FileKind::kMissing},
        {"missing.txt", kOpenReadWrite, -ENOENT, FileKind::kMissing},
        {"sub", kOpenRead, -EISDIR, FileKind::kDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileInfo info;
        // Success and failure share one value: a descriptor, or a negative error number that tests
        // as false and is still there for get().
        Fd fd(open_regular(dir.get(), c.name, c.access, &info));
        if (c.result == 0) {
            ASSERT_TRUE(fd) << error_text(fd.get());
            EXPECT_EQ(info.kind, FileKind::kRegular);
            EXPECT_EQ(info.size, 12);
        } else {
            EXPECT_EQ(fd.get(), c.result);
        }
        FileInfo at;
        // A missing name is an answer here, not an error: the call returns 0 and the kind says
        // kMissing.
        ASSERT_EQ(file_info_at(dir.get(), c.name, true, at), 0);
        EXPECT_EQ(at.kind, c.kind);
    }
    EXPECT_EQ(open_directory(dir.get(), "file.txt"), -ENOTDIR);
    EXPECT_EQ(std::string(error_text(-ENOENT)).empty(), false);
    EXPECT_EQ(names(), (std::vector<std::string>{"file.txt", "sub"}));   // opening made nothing
}

// Both files hold the same single byte, so size and content can't tell them apart; only the
// identity can. It has to agree between an open descriptor and a lookup by full path.
TEST_F(BackendTest, OneFileByTwoNamesOrTwoOpensIsTheSameFile) {
    put("a", "1");
    put("b", "1");
    FileInfo a1, a2, b;
    Fd fa(open_regular(dir.get(), "a", kOpenRead, &a1));
    ASSERT_EQ(file_info_at(kCurrentDir, (root / "a").string().c_str(), true, a2), 0);
    ASSERT_EQ(file_info_at(dir.get(), "b", true, b), 0);
    EXPECT_TRUE(a1.same_file(a2));
    EXPECT_FALSE(a1.same_file(b));
}

TEST_F(BackendTest, CreatingWritingCuttingAndReadingBack) {
    Fd fd(create_exclusive(dir.get(), "new.bin", 0644));
    ASSERT_TRUE(fd) << error_text(fd.get());
    EXPECT_EQ(create_exclusive(dir.get(), "new.bin", 0644), -EEXIST);
    const std::string text = "0123456789abcdef";
    ASSERT_EQ(write_all(fd.get(), text.data(), text.size()), 0);
    ASSERT_EQ(set_length(fd.get(), 10), 0);
    ASSERT_EQ(seek(fd.get(), 2, SEEK_SET), 2);
    char buf[32] = {};
    // The cut leaves 0 to 9 and the seek skips two, so 8 bytes remain. Asked for 32, read_full
    // stops at the end of the file and returns the short count.
    EXPECT_EQ(read_full(fd.get(), buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf, 8), "23456789");
    // A second descriptor reads from its own start.
    Fd again(reopen_read(fd.get()));
    ASSERT_TRUE(again) << error_text(again.get());
    // The first descriptor stands at 10, the end of the file, after its read. A shared position
    // would give 0 bytes here instead of 4.
    EXPECT_EQ(read_full(again.get(), buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    ASSERT_EQ(empty_regular(fd.get()), 0);
    FileInfo info;
    ASSERT_EQ(file_info(fd.get(), info), 0);
    EXPECT_EQ(info.size, 0);
    fd.close();
    again.close();
    ASSERT_EQ(remove_at(dir.get(), "new.bin"), 0);
    EXPECT_EQ(remove_at(dir.get(), "new.bin"), -ENOENT);
    EXPECT_TRUE(names().empty());
}

TEST_F(BackendTest, AMemoryFileHoldsWhatWasWritten) {
    Fd mem(memory_file());
    ASSERT_TRUE(mem) << error_text(mem.get());
    ASSERT_EQ(write_all(mem.get(), "abc", 3), 0);
    // Writing left the position at 3, so without going back the read would find nothing.
    ASSERT_EQ(seek(mem.get(), 0, SEEK_SET), 0);
    char buf[4] = {};
    EXPECT_EQ(read_full(mem.get(), buf, 4), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    Fd sink(open_null_sink());
    ASSERT_TRUE(sink);
    EXPECT_EQ(write_all(sink.get(), "abc", 3), 0);
}

TEST_F(BackendTest, DosStampsAndExactTimesRoundTrip) {
    put("t", "x");
    Fd fd(open_regular(dir.get(), "t", kOpenReadWrite));
    ASSERT_TRUE(fd);
    for (const DosStamp stamp : {kDosEarliest, DosStamp{0x4EEE, 0x6CB5}, DosStamp{0x3A21, 0x0000}, kDosLatest}) {
        SCOPED_TRACE(stamp.wDate);
        // Set through the descriptor but read back by name, so the stamp must have reached the
        // file itself. Both ends of the DOS range are among the stamps.
        ASSERT_EQ(set_dos_time(fd.get(), stamp), 0);
        FileInfo info;
        ASSERT_EQ(file_info_at(dir.get(), "t", true, info), 0);
        EXPECT_EQ(dos_stamp_of(info), stamp);
    }
    // Nanoseconds in steps of 100 survive every file system we write to.
    const FileTime exact{1234567890, 123456700};
    // Windows keeps file times in units of 100 nanoseconds; 123456700 is 1234567 whole units, so
    // nothing is rounded away.
    ASSERT_EQ(set_mtime(fd.get(), exact), 0);
    FileInfo info;
    ASSERT_EQ(file_info(fd.get(), info), 0);
    EXPECT_EQ(info.mtime.tv_sec, exact.tv_sec);
    EXPECT_EQ(info.mtime.tv_nsec, exact.tv_nsec);
}

TEST_F(BackendTest, TheWildcardSearchFindsVisibleRegularFilesSorted) {
    for (const char* name : {"b.txt", "A.TXT", "c.dat", ".hidden.txt", "noext"}) put(name, "x");
    fs::create_directory(root / "d.txt");
    struct Case {
        const char* pattern;
        std::vector<std::string> found;
    };
    // The patterns follow DOS rules: case doesn't matter, and a name without a dot still matches
    // "*.*" and "noext.*". The hidden file and the directory d.txt fit "*.txt" by name but must
    // not be found.
    const Case cases[] = {
        {"*.txt", {"A.TXT", "b.txt"}},
        {"*.*", {"A.TXT", "b.txt", "c.dat", "noext"}},
        {"?.dat", {"c.dat"}},
        {"noext.*", {"noext"}},
        {"*.none", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(dir_search(kCurrentDir, root.string(), c.pattern).names, c.found);
    }
}

TEST_F(BackendTest, DirectoriesAreMadeOneOrManyAtATime) {
    ASSERT_EQ(make_directory(dir.get(), "one", 0777), 0);
    EXPECT_EQ(make_directory(dir.get(), "one", 0777), -EEXIST);
    const std::string deep = (root / "two" / "three" / "four").string();
    // Unlike make_directory, this makes the missing parents as well and takes a directory that
    // already exists as success, so the same call can be repeated.
    ASSERT_EQ(make_directories(deep.c_str(), 0777), 0);
    EXPECT_EQ(make_directories(deep.c_str(), 0777), 0);
    FileInfo info;
    ASSERT_EQ(file_info_at(kCurrentDir, deep.c_str(), true, info), 0);
    EXPECT_EQ(info.kind, FileKind::kDirectory);
}

// An output made beside its name: its commit replaces what stands there, or
// refuses to; a discarded one leaves nothing behind.
TEST_F(BackendTest, AnOutputBesideItsNameTakesItOnlyAtItsCommit) {
    enum class End { kReplace, kKeep, kDiscard };
    struct Case {
        const char* what;
        End end;
        int result;
        const char* left;   // the name's content afterwards
    };
    const Case cases[] = {
        {"replaced", End::kReplace, 0, "new"},
        {"kept", End::kKeep, -EEXIST, "old"},
        {"discarded", End::kDiscard, 0, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("lib", "old");
        // The old file held open meanwhile, as an update holds its library.
        Fd held(open_regular(dir.get(), "lib", kOpenReadWrite));
        ASSERT_TRUE(held);
        Output out;
        ASSERT_EQ(Output::create(dir.get(), "lib", 0644, out), 0);
        ASSERT_EQ(write_all(out.fd(), "new", 3), 0);
        // Until the commit the new bytes aren't visible under the name.
        EXPECT_EQ(text_of("lib"), "old");
        // Let go before the commit, since on Windows an open handle can stop a file from being
        // replaced.
        held.close();
        // The discard case makes no commit, so its result in the table is not compared.
        if (c.end == End::kDiscard) out.discard();
        else EXPECT_EQ(out.commit(c.end == End::kReplace ? Replace::kYes : Replace::kNo, true), c.result);
        // A commit that found the name taken keeps the file for its caller
        // (another name, another decision): given up, it leaves nothing.
        if (c.end == End::kKeep) out.discard();
        EXPECT_EQ(text_of("lib"), c.left);
        // Nothing but lib may remain, whichever way the output ended.
        EXPECT_EQ(names(), (std::vector<std::string>{"lib"}));
    }
}

}  // namespace
}  // namespace vond::platform
