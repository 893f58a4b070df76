// Names as people have them, pipes both ways, the short habits, and three
// behaviours that once went unchecked: each row a case run through the
// built binary, in one scratch tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_test.h"

namespace vond::test {
namespace {

using NamesAndPipesTest = CliTest;

// Sets up a scratch tree of awkwardly named files, hand-built libraries and compressed streams,
// then walks a table of command lines over it. Each row gives the arguments, the bytes for
// standard input, the exit status expected and a check that reads the output and looks at what is
// left on disk, often by running the binary again. The rows share the one tree and run in table
// order, and some depend on an earlier row: the library made with short names is added to again by
// the next row, and the list file saved by one check is the argument of the row after it. The
// small helpers build expected text or pick out the line to compare.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// "62.5%" as the listing prints the space saved.
std::string ratio(double size, double packed) {
    char text[32];
    // The share saved, not the share kept: 5000 bytes packed to 1875 give 100 * (1 - 0.375),
    // "62.5%". A packed size above the original gives a negative figure, and size must not be
    // zero.
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * (1.0 - packed / size));
    return text;
}

// The last line of a text that ends in a line feed.
std::string last_line(const std::string& text) {
    // Skips all the line feeds at the end, so a text that is empty or nothing but line feeds gives
    // "".
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    // Searches backwards from the last kept character. In "ab\ncd\n" end is 4 and start is 2, so
    // the result is the 2 characters from 3, "cd". With no earlier line feed the line begins at 0.
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// A file at the end of `depth` directories of 200 characters each, made
// one component at a time (the whole path is longer than the system takes
// at once).  @return its path relative to `top`.
std::string deep_file(const std::string& top, int depth) {
    // 200 characters stay below the 255 that Linux file systems commonly allow one component, so
    // each directory can be made and it is just the sum that is too long.
    const std::string part(200, 'd');
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path;
    for (int i = 0; i < depth && fd >= 0; ++i) {
        EXPECT_EQ(mkdirat(fd, part.c_str(), 0700), 0);
        // Opened relative to the current directory before that one is closed. Each call sees a
        // single component, so the length of the whole path never matters here.
        const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        path += part;
        path += '/';
    }
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns a string. A failed step leaves fd negative, which ends the loop and is reported
    // here.
    EXPECT_GE(fd, 0);
    const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0600);
    EXPECT_GE(file, 0);
    close(file);
    close(fd);
    path += 'f';
    return path;
}

TEST_F(NamesAndPipesTest, EachNameRuleAndHabitEndToEnd) {
    for (const char* sub : {"dup", "other", "sub"}) ASSERT_EQ(mkdir(at(sub).c_str(), 0700), 0);
    put("dup/a.txt", "lower");
    // Differs from dup/a.txt in case alone, so the tree needs a case-sensitive file system. As
    // member names the two are the same, which the wildcard row relies on.
    put("dup/A.TXT", "upper");
    put("other/a.txt", "other");
    put("Quarterly report.txt", "report");
    put("Quarterly summary.txt", "summary");
    put("\xE6\x97\xA5\xE6\x9C\xAC.txt", "nihon");                  // 日本.txt
    put("kept.txt", text_of(3000));
    put("caf\xC3\xA9.txt", "coffee");                              // café.txt
    put("names.lst", "kept.txt\n");
    // A real 8.3 name equal to the first short name "Quarterly report.txt" would get, so that the
    // row using both must move on to quarte~2.txt.
    put("sub/quarte~1.txt", "taken");
    put("empty.vnd", raw_library({}));
    // Two stored members of 14 bytes; the second says it has 20.
    put("damaged.vnd", raw_library({{'S', "good.txt", "fourteen bytes", 14}, {'S', "bad.txt", "fourteen bytes", 20}}));
    // Two whole members with bytes that are no member between them.
    {
        const std::string one = raw_library({{'S', "one.txt", "first", 5}});
        // The second library loses its header, so that what follows the ten stray bytes is a bare
        // member, as it would be inside one library.
        const std::string two = raw_library({{'S', "two.txt", "second", 6}}).substr(kLibHeaderSize);
        put("lost.vnd", one + std::string(10, '\x55') + two);
    }
    // One name starts with a semicolon and one holds quotes, both of which a list file would read
    // in a special way; the third needs no quoting.
    put("semi.vnd", raw_library({{'S', ";.t", "semi", 4}, {'S', "\"q.t\"", "quote", 5}, {'S', "plain.t", "plain", 5}}));
    put("text.vz", compressed_of(text_of(5000)));
    put("one.vz", compressed_of("body") + "x");
    std::vector<RawMember> small;
    for (int i = 0; i < 300; ++i) {
        std::string name = std::to_string(i);
        name += ".txt";
        small.push_back({'S', name, "tiny", 4});
    }
    put("many.vnd", raw_library(small));
    // 25 times 201 characters and the final "f" make 5026, above the 4096 bytes Linux takes for a
    // path in one call.
    const std::string deep = deep_file(dir.path(), 25);
    // Above the 255 limit for one component, while the path as a whole is short.
    const std::string one_long(300, 'x');
    // Added in the opposite order to the one the /dev/stdin listing row expects. It must exist
    // before the table is built, since some rows read it in as their input at that point.
    ASSERT_EQ(run({"add", "lib.vnd", "kept.txt", "caf\xC3\xA9.txt"}).code, 0);
    const std::string packed_text = get("text.vz");

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        // The rows expect 1 where the system refuses a file, 2 for a request that is turned down
        // as a whole, 3 for damage or lost data, and 4 for names skipped or unmatched and for
        // stray bytes after a stream.
        int code;
        // Runs after the command has ended, and may run further commands or write files that later
        // rows use.
        std::function<void(const Ran&)> check;
    };
    const std::vector<Case> cases = {
        // 1. A name without wildcards is that file alone; two files for one
        // member name are both named.
        {"1 a literal name is exactly that file", {"add", "x.vnd", "dup/a.txt"}, "", 0,
         [&](const Ran&) { EXPECT_EQ(run({"extract", "-p", "x.vnd"}).out, "lower"); }},
        {"1 a literal name in another case is no file", {"add", "x.vnd", "KEPT.txt"}, "", 1,
         [&](const Ran& r) { EXPECT_TRUE(has(r.err, "KEPT.txt: No such file or directory")) << r.err; }},
        {"1 two directories, one member name", {"add", "y.vnd", "dup/a.txt", "other/a.txt"}, "", 2,
         [&](const Ran& r) {
             EXPECT_TRUE(has(r.err, "other/a.txt: same member name as dup/a.txt")) << r.err;
             // The clash has to be found before any output is made: no library may be left behind,
             // not even one with the first file in it.
             EXPECT_FALSE(exists(at("y.vnd")));
         }},
        {"1 wildcards keep DOS matching", {"add", "y.vnd", "dup/*"}, "", 2,
         [&](const Ran& r) {
             // A.TXT is named as the earlier of the two, so the wildcard has to yield it first; in
             // byte order capitals come before small letters.
             EXPECT_TRUE(has(r.err, "dup/a.txt: same member name as dup/A.TXT")) << r.err;
             EXPECT_FALSE(exists(at("y.vnd")));
         }},
        // 2. Names that are not 8.3.
        {"2 --as names the member", {"add", "q.vnd", "Quarterly report.txt", "--as", "REPORT.TXT"}, "", 0,
         [&](const Ran&) {
             // The name was given in capitals and is listed in small letters.
             EXPECT_EQ(run({"list", "-1", "q.vnd"}).out, "report.txt\n");
             EXPECT_EQ(run({"extract", "-p", "q.vnd", "report.txt"}).out, "report");
         }},
        {"2 --as takes one file", {"add", "q.vnd", "kept.txt", "dup/a.txt", "--as", "X.TXT"}, "", 2,
         [&](const Ran& r) { EXPECT_TRUE(has(r.err, "--as names the member of one FILE")) << r.err; }},
        {"2 --as a name that is no member's", {"add", "q.vnd", "kept.txt", "--as", "much.too.long"}, "", 4,
         [&](const Ran& r) { EXPECT_TRUE(has(r.err, "much.too.long: not an 8.3 name")) << r.err; }},
        {"2 short names, each said with -v",
         {"-v", "add", "--short-names", "s.vnd", "Quarterly*", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "kept.txt"}, "", 0,
         [&](const Ran& r) {
             // The first six letters in lower case, then a number: both files begin with "quarte",
             // so the second gets ~2.
             EXPECT_TRUE(has(r.err, "added quarte~1.txt (Quarterly report.txt)")) << r.err;
             EXPECT_TRUE(has(r.err, "added quarte~2.txt (Quarterly summary.txt)")) << r.err;
             // Each of the two characters that can't be held becomes one underscore, giving "__"
             // before the ~1.
             EXPECT_TRUE(has(r.err, "added __~1.txt (\xE6\x97\xA5\xE6\x9C\xAC.txt)")) << r.err;
             EXPECT_TRUE(has(r.err, "added kept.txt (kept.txt)")) << r.err;
             EXPECT_EQ(run({"extract", "-p", "s.vnd", "quarte~2.txt"}).out, "summary");
         }},
        {"2 the same list gives the same short names", {"add", "--json", "--short-names", "s.vnd", "Quarterly*"}, "", 0,
         [&](const Ran& r) {
             const nlohmann::json j = nlohmann::json::parse(r.out);
             // A fatal assertion here leaves this check alone; the remaining rows still run.
             ASSERT_EQ(j["members"].size(), 2u) << r.out;
             for (const auto& m : j["members"]) {
                 // "replaced" shows that the names came out as in the row before, which created
                 // s.vnd; a different short name would have been a new member.
                 EXPECT_EQ(m["outcome"], "replaced") << r.out;
                 EXPECT_EQ(m["name"], m["file"] == "Quarterly report.txt" ? "quarte~1.txt" : "quarte~2.txt") << r.out;
             }
             EXPECT_EQ(j["ok"], true);
         }},
        {"2 a short name never takes an 8.3 name of the list",
         {"-v", "add", "-n", "--short-names", "t.vnd", "Quarterly report.txt", "sub/quarte~1.txt"}, "", 0,
         [&](const Ran& r) { EXPECT_TRUE(has(r.out, "would add quarte~2.txt (Quarterly report.txt)")) << r.out; }},
        {"2 not 8.3, without short names", {"add", "n.vnd", "Quarterly report.txt", "kept.txt"}, "", 4,
         [&](const Ran& r) { EXPECT_TRUE(has(r.err, "Quarterly report.txt: not an 8.3 name, skipped")) << r.err; }},
        {"2 characters code page 437 lacks", {"add", "n.vnd", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "kept.txt"}, "", 4,
         [&](const Ran& r) {
             EXPECT_TRUE(has(r.err, "\xE6\x97\xA5\xE6\x9C\xAC.txt: has characters code page 437 cannot hold"))
                 << r.err;
             // The file is refused for its characters, so the message must not blame the 8.3 rule
             // as well.
             EXPECT_FALSE(has(r.err, "8.3")) << r.err;
         }},
        // 3. Member names in messages are UTF-8.
        {"3 a member that can't be written is named in UTF-8", {"extract", "-o", "-d", "blocked", "lib.vnd"}, "", 1,
         [&](const Ran& r) {
             EXPECT_TRUE(has(r.err, "caf\xC3\xA9.txt: Is a directory")) << r.err;
             // 0x82 is é in code page 437. The UTF-8 form is C3 A9, so finding that byte would
             // mean the stored name was printed unconverted.
             EXPECT_FALSE(has(r.err, "\x82")) << r.err;
         }},
        // 4. What list -1 prints, a list file gives back.
        {"4 list -1 quotes what a list would take otherwise", {"list", "-1", "semi.vnd"}, "", 0,
         [&](const Ran& r) {
             // A quoted name has its own quotes doubled: "q.t" with its quotes becomes """q.t""".
             EXPECT_EQ(r.out, "\";.t\"\n\"\"\"q.t\"\"\"\nplain.t\n");
             // The next row reads this file as @semi.lst, so the two rows must stay in this order.
             put("semi.lst", r.out);
         }},
        {"4 ... and @LIST reads it back", {"extract", "-p", "semi.vnd", "@semi.lst"}, "", 0,
         [&](const Ran& r) { EXPECT_EQ(r.out, "semiquoteplain"); }},
        // 5. Pipes both ways.
        {"5 add - writes a new library to standard output", {"add", "-", "kept.txt"}, "", 0,
         [&](const Ran& r) {
             put("from_stdout.vnd", r.out);
             EXPECT_EQ(run({"extract", "-p", "from_stdout.vnd"}).out, text_of(3000));
             // The dash means standard output, so no file of that name may appear.
             EXPECT_FALSE(exists(at("-")));
         }},
        {"5 a library coming in is not updated", {"add", "-", "kept.txt"}, get("lib.vnd"), 2,
         [&](const Ran& r) {
             EXPECT_TRUE(has(r.err, "-: a library on standard input can't be updated")) << r.err;
             // A refused update sends nothing down the pipe, where a partial library could be
             // taken for a whole one.
             EXPECT_EQ(r.out, "");
             EXPECT_FALSE(exists(at("-")));
         }},
        {"5 nor is one deleted from", {"delete", "-", "kept.txt"}, get("lib.vnd"), 2,
         [&](const Ran&) { EXPECT_FALSE(exists(at("-"))); }},
        {"5 /dev/stdin is read as - is", {"list", "-1", "/dev/stdin"}, get("lib.vnd"), 0,
         [&](const Ran& r) { EXPECT_EQ(r.out, "caf\xC3\xA9.txt\nkept.txt\n"); }},
        {"5 /dev/stdin tested", {"test", "/dev/stdin"}, get("lib.vnd"), 0,
         [&](const Ran& r) { EXPECT_EQ(r.out, "0 compressed files and 2 members tested: all OK\n"); }},
        // 6. An empty library is no failed match.
        {"6 an empty library lists 0 members", {"list", "empty.vnd"}, "", 0,
         [&](const Ran& r) {
             // Silence is the point: without a pattern there is nothing that failed to match,
             // unlike the row below that gives a*.
             EXPECT_EQ(r.err, "");
             EXPECT_TRUE(has(last_line(r.out), "0 members")) << r.out;
         }},
        {"6 and tests clean", {"test", "empty.vnd"}, "", 0, [&](const Ran& r) { EXPECT_EQ(r.err, ""); }},
        {"6 and extracts nothing", {"extract", "-d", "none", "empty.vnd"}, "", 0,
         [&](const Ran& r) { EXPECT_EQ(r.err, ""); }},
        {"6 a pattern given still matches nothing", {"list", "empty.vnd", "a*"}, "", 4,
         [&](const Ran& r) { EXPECT_TRUE(has(r.err, "a*: matches no member")) << r.err; }},
        // 7. A compressed file listed.
        {"7 list of a compressed file", {"list", "text.vz"}, "", 0,
         [&](const Ran& r) {
             const std::string row = last_line(r.out);
             EXPECT_TRUE(has(row, "5000")) << row;
             EXPECT_TRUE(has(row, std::to_string(packed_text.size()))) << row;
             // Worked out from the actual packed size, so the row holds whatever size the
             // compressor reaches.
             EXPECT_TRUE(has(row, ratio(5000, static_cast<double>(packed_text.size())))) << row;
             // The file's date, as a member made of it carries it.
             ASSERT_EQ(run({"add", "stamp.vnd", "text.vz"}).code, 0);
             const nlohmann::json member = nlohmann::json::parse(run({"list", "--json", "stamp.vnd"}).out);
             EXPECT_TRUE(has(row, member["members"][0]["date"].get<std::string>())) << row;
             EXPECT_TRUE(has(row, "text.vz")) << row;
         }},
        {"7 list --json of a compressed file", {"list", "--json", "text.vz"}, "", 0,
         [&](const Ran& r) {
             const nlohmann::json j = nlohmann::json::parse(r.out);
             EXPECT_EQ(j["size"], 5000);
             EXPECT_EQ(j["packed"], packed_text.size());
         }},
        // 8. What the system said.
        {"8 a path longer than the system takes", {"add", "long.vnd", deep}, "", 1,
         [&](const Ran& r) {
             // The message is cut to 200 characters because it may carry the path of over 5000.
             EXPECT_TRUE(has(r.err, "File name too long")) << r.err.substr(0, 200);
             EXPECT_FALSE(has(r.err, "No such file")) << r.err.substr(0, 200);
         }},
        {"8 one component too long", {"add", "long.vnd", one_long}, "", 1,
         [&](const Ran& r) { EXPECT_TRUE(has(r.err, one_long + ": File name too long")) << r.err; }},
        // 9. A list file is named from where the command runs.
        {"9 @LIST relative to the current directory, not to -d", {"extract", "-d", "out9", "lib.vnd", "@names.lst"}, "",
         0, [&](const Ran&) { EXPECT_EQ(get("out9/kept.txt"), text_of(3000)); }},
        // The habits.
        {"aliases a x l t d", {"x", "-p", "lib.vnd", "kept.txt"}, "", 0,
         [&](const Ran& r) {
             EXPECT_EQ(r.out, text_of(3000));
             EXPECT_EQ(run({"a", "al.vnd", "kept.txt"}).code, 0);
             EXPECT_EQ(run({"l", "-1", "al.vnd"}).out, "kept.txt\n");
             EXPECT_EQ(run({"t", "al.vnd"}).code, 0);
             EXPECT_EQ(run({"d", "al.vnd", "kept.txt"}).code, 0);
             // Deleting the last member leaves a library that can still be listed, with no names
             // in it.
             EXPECT_EQ(run({"l", "-1", "al.vnd"}).out, "");
         }},
        {"aliases shown in help", {"--help"}, "", 0,
         [&](const Ran& r) {
             for (const char* shown : {"vond add (a)", "vond delete (d)", "vond extract (x)", "vond list (l)",
                                       "vond test (t)"})
                 EXPECT_TRUE(has(r.out, shown)) << shown;
         }},
        {"vond help COMMAND", {"help", "x"}, "", 0,
         [&](const Ran& r) { EXPECT_EQ(r.out, run({"extract", "--help"}).out); }},
        {"vond help", {"help"}, "", 0, [&](const Ran& r) { EXPECT_EQ(r.out, run({"--help"}).out); }},
        {"vond help of no command", {"help", "extrac"}, "", 2,
         [&](const Ran& r) { EXPECT_TRUE(has(r.err, "did you mean 'extract'?")) << r.err; }},
        {"-j on many small members", {"-j", "4", "test", "many.vnd"}, "", 0,
         [&](const Ran& r) { EXPECT_EQ(r.out, "0 compressed files and 300 members tested: all OK\n"); }},
        // What no test held.
        {"list totals count sound members only", {"list", "damaged.vnd"}, "", 3,
         [&](const Ran& r) {
             const std::string totals = last_line(r.out);
             // The first 22 characters are two right-aligned columns, 10 and 12 wide. Both show
             // the 14 bytes of good.txt alone, though the member count beside them includes the
             // damaged one.
             EXPECT_EQ(totals.substr(0, 22), "        14          14") << r.out;
             EXPECT_TRUE(has(totals, "2 members")) << r.out;
         }},
        {"recover tells of lost ranges by its status", {"recover", "-d", "rescued", "lost.vnd"}, "", 3,
         [&](const Ran& r) {
             EXPECT_TRUE(has(r.out, "10 bytes that held nothing recoverable")) << r.out;
             // The member after the gap is still rescued, although the status is 3.
             EXPECT_EQ(get("rescued/two.txt"), "second");
         }},
        {"one byte after a compressed stream", {"test", "one.vz"}, "", 4,
         [&](const Ran& r) { EXPECT_TRUE(has(r.err, "one.vz: 1 byte after the end of the compressed data")) << r.err; }},
    };
    ASSERT_EQ(mkdir(at("blocked").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(at("blocked/caf\xC3\xA9.txt").c_str(), 0700), 0);
    // Something inside keeps the directory from being empty, so it can't simply be removed or
    // replaced to make way for the extracted file, even with -o.
    ASSERT_EQ(mkdir(at("blocked/caf\xC3\xA9.txt/inside").c_str(), 0700), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran r = run(c.args, c.input);
        // Not fatal, so a wrong status still lets the check and the later rows run.
        EXPECT_EQ(r.code, c.code) << r.err.substr(0, 400);
        c.check(r);
    }
}

}  // namespace
}  // namespace vond::test
