// DOS names and wildcard matching on tables of cases; the directory search
// on a real directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/dirsearch.h"
#include "tests/support/test_files.h"

namespace vond::platform {
namespace {

// A name passes with one to eight characters, alone or followed by a dot and one to three more:
// "abcdefgh.txt" fills both limits, and a ninth or fourth character fails. An empty part, a second
// dot, a slash, backslash or colon, and the control bytes 0x01 and 0x7F are refused too.
TEST(DosNameTest, OnlyPlainEightDotThreeNames) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {"a", true},          {"abcdefgh", true},   {"abcdefgh.txt", true}, {"A.B", true},
        {"abcdefghi", false}, {"a.abcd", false},    {".txt", false},        {"a.", false},
        {"", false},          {"a.b.c", false},     {"..", false},          {"a/b", false},
        {"a\\b", false},      {"c:x", false},       {"a\x01", false},       {"a\x7f", false},
        {"abcdefghi.txt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_dos_name(c.name), c.ok) << c.name;
}

TEST(DosMatchTest, WildcardsWithoutRegardToCase) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // A final ".*" also accepts a name with no extension, so "*.*" takes "noext" and "a.*" takes
    // "a" but not "ab". Each "?" needs one character, and an empty pattern matches just the empty
    // name.
    const Case cases[] = {
        {"*", "anything.txt", true}, {"*.*", "noext", true},     {"*.*", "a.b", true},
        {"a.*", "a", true},          {"a.*", "ab", false},       {"*.TXT", "x.txt", true},
        {"?.txt", "ab.txt", false},  {"??.txt", "ab.txt", true}, {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},  {"*a", "ba", true},         {"x", "X", true},
        {"", "", true},              {"", "a", false},           {"*.c", "a.cpp", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dos_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    // Many stars against a long near-miss end at once, not after exponential time.
    EXPECT_FALSE(dos_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a').c_str()));
}

TEST(DirSearchTest, RegularVisibleFilesSortedByLowerCasedName) {
    test::TempDir dir;
    // All five match "*.txt" whatever their case, but the hidden one ends up in neither list, and
    // the 13-character stem goes to the skipped names.
    for (const char* n : {"b.txt", "A.TXT", "c.TxT", ".hid.txt", "longer_than_8.txt"})
        test::write_file(dir / n, {1});
    std::filesystem::create_directory(dir / "d.txt");
    // The search follows links: this one leads to a regular file and is listed under its own name,
    // while the dangling one below is left out.
    std::filesystem::create_symlink("b.txt", dir / "e.txt");
    std::filesystem::create_symlink("nowhere", dir / "f.txt");
    // Asserted, because without the FIFO the missing "g.txt" in the results would prove nothing.
    ASSERT_EQ(mkfifo((dir / "g.txt").c_str(), 0600), 0);
    const DirSearch found = dir_search(AT_FDCWD, dir.path(), "*.txt");
    // Names come back in the case they have on disk; lower case serves only for ordering.
    EXPECT_EQ(found.names, (std::vector<std::string>{"A.TXT", "b.txt", "c.TxT", "e.txt"}));
    EXPECT_EQ(found.skipped, (std::vector<std::string>{"longer_than_8.txt"}));
    // A directory that can't be found gives an empty list.
    EXPECT_TRUE(dir_search(AT_FDCWD, dir / "missing", "*").names.empty());
}

}  // namespace
}  // namespace vond::platform
