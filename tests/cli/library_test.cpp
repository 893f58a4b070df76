// add, delete, extract, list and test end to end: listings, round trips,
// dry runs, overwrite rules, hostile and corrupt libraries, worker counts.
#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_test.h"

namespace vond::test {
namespace {

// Runs the command line tool against libraries in the test's directory and checks its exit status,
// its two output streams and the files it leaves. Sound libraries are built by the tool's own add
// from the tree make_tree() lays down, and expect_tree_in() compares what extract gives with that
// tree. Damaged and hostile ones are put together byte by byte with raw_library(), since add is
// not the way to get them. Throughout, status 0 means all done, 4 a warning such as a skipped file
// or a pattern without a match, and 3 damage in the library.
class LibraryTest : public CliTest {
protected:
    // src/ holds a text that compresses, noise that doesn't, and an empty file.
    void make_tree() {
        // The directory has to exist before the files go in. ASSERT_EQ leaves a function with a
        // bare return, so this helper must stay void, and a failure here ends the helper but not
        // the test that called it.
        ASSERT_EQ(mkdir(at("src").c_str(), 0700), 0);
        put("src/a.txt", text_of(30000));
        put("src/b.bin", noise_of(5000));
        put("src/c", "");
    }
    // Compares names, bytes and modification times, the last in whole seconds only. A DOS time
    // counts seconds in twos, so the comparison holds because the files' time ends in an even
    // second, 06.
    void expect_tree_in(const std::string& sub) {
        EXPECT_EQ(names_in(sub), (std::vector<std::string>{"a.txt", "b.bin", "c"}));
        for (const char* n : {"a.txt", "b.bin", "c"}) {
            EXPECT_EQ(get(sub + "/" + n), get(std::string("src/") + n)) << n;
            EXPECT_EQ(mtime_of(at(sub + "/" + n)).tv_sec, mtime_of(at(std::string("src/") + n)).tv_sec) << n;
        }
    }
};

TEST_F(LibraryTest, AddListTestExtractRoundTrip) {
    make_tree();
    Ran r = run({"add", "lib.vl", "src/*"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // Members stand in the library's order: the last gathered first.
    r = run({"list", "--json", "lib.vl"});
    // Has to hold before the parse below, which would throw on output that is not JSON.
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["library"], "lib.vl");
    ASSERT_EQ(j["members"].size(), 3u);
    const struct {
        const char* name;
        const char* method;
        int size;
    } want[] = {{"c", "stored", 0}, {"b.bin", "stored", 5000}, {"a.txt", "LZW", 30000}};
    int64_t packed_total = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& m = j["members"][i];
        EXPECT_EQ(m["name"], want[i].name);
        EXPECT_EQ(m["method"], want[i].method);
        EXPECT_EQ(m["size"], want[i].size);
        EXPECT_EQ(m["date"], "2001-02-03 04:05:06") << "the DOS words of the files' time, in UTC";
        // The date word 0x2A43 splits into year 21 (from 1980, so 2001), month 2, day 3. The time
        // word 0x20A3 splits into hour 4, minute 5 and 3 two-second steps, so 04:05:06.
        EXPECT_EQ(m["dos_date"], 0x2A43);
        EXPECT_EQ(m["dos_time"], 0x20A3);
        packed_total += m["packed"].get<int64_t>();
    }
    // Index 2 is a.txt, the one compressed member, so its packed size must be below its 30000
    // bytes.
    EXPECT_LT(j["members"][2]["packed"].get<int>(), 30000);
    EXPECT_EQ(j["totals"]["members"], 3);
    EXPECT_EQ(j["totals"]["size"], 35000);
    // Compared with the sum of the members' own figures, because the packed size of a.txt depends
    // on the compressor and is not fixed here.
    EXPECT_EQ(j["totals"]["packed"], packed_total);

    r = run({"list", "lib.vl"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "      Size      Packed   Ratio  Method  Date        Time      Name");
    EXPECT_NE(r.out.find("     30000"), std::string::npos);
    EXPECT_NE(r.out.find("  LZW     2001-02-03 04:05:06  a.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("     35000  "), std::string::npos);
    EXPECT_NE(r.out.find("  3 members\n"), std::string::npos) << r.out;

    // The question mark matches c, a name of one character. Although *.TXT is given first, c is
    // printed first: patterns choose members and don't order them.
    r = run({"list", "-1", "lib.vl", "*.TXT", "?"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "c\na.txt\n") << "patterns ignore case";

    r = run({"test", "lib.vl"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "0 compressed files and 3 members tested: all OK\n");

    ASSERT_EQ(mkdir(at("out").c_str(), 0700), 0);
    r = run({"extract", "-d", "out", "lib.vl"});
    ASSERT_EQ(r.code, 0) << r.err;
    expect_tree_in("out");

    // The names are given as a.txt and then B.BIN, yet the bytes of b.bin come first on standard
    // output.
    r = run({"extract", "-p", "lib.vl", "a.txt", "B.BIN"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, get("src/b.bin") + get("src/a.txt")) << "in the library's order";
}

TEST_F(LibraryTest, ExtractSkipsExistingFilesUnlessOverwriting) {
    make_tree();
    ASSERT_EQ(run({"add", "lib.vl", "src/*"}).code, 0);
    ASSERT_EQ(mkdir(at("out").c_str(), 0700), 0);
    put("out/a.txt", "mine");
    Ran r = run({"extract", "-d", "out", "lib.vl"});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("vond: warning: a.txt: "), std::string::npos) << r.err;
    EXPECT_EQ(get("out/a.txt"), "mine");
    EXPECT_EQ(get("out/b.bin"), get("src/b.bin")) << "the others are extracted";

    // The same command with -o replaces the file that was in the way, so the whole tree now
    // matches and the status drops from 4 to 0.
    r = run({"extract", "-o", "-d", "out", "lib.vl"});
    EXPECT_EQ(r.code, 0) << r.err;
    expect_tree_in("out");

    // The -o matters here: a.txt is already in out, and without it the skipped file alone would
    // give status 4 and hide whether the unmatched pattern does.
    r = run({"extract", "-d", "out", "-o", "lib.vl", "a.txt", "nothing.*"});
    EXPECT_EQ(r.code, 4) << "a pattern matched nothing";
    EXPECT_NE(r.err.find("nothing.*: matches no member"), std::string::npos) << r.err;

    // A name that can't be a member's is the caller's mistake, not the library's.
    r = run({"extract", "-d", "out", "lib.vl", "../a.txt"});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one warning: " << r.err;
}

TEST_F(LibraryTest, DryRunsWriteNothing) {
    make_tree();
    Ran r = run({"add", "-n", "lib.vl", "src/*"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("would add a.txt"), std::string::npos) << r.out;
    EXPECT_FALSE(exists(at("lib.vl")));

    // Puts in only a.txt and c, so that the next dry run has one name to replace and one to add.
    ASSERT_EQ(run({"add", "lib.vl", "src/a.txt", "src/c"}).code, 0);
    const std::string before = get("lib.vl");
    r = run({"add", "-n", "lib.vl", "src/*"});
    EXPECT_NE(r.out.find("would replace a.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("would add b.bin"), std::string::npos) << r.out;
    r = run({"delete", "-n", "lib.vl", "a.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("would delete a.txt"), std::string::npos) << r.out;
    ASSERT_EQ(mkdir(at("out").c_str(), 0700), 0);
    r = run({"extract", "-n", "-d", "out", "lib.vl"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("would extract c"), std::string::npos) << r.out;

    // Compared byte for byte with the copy taken before the dry runs of add, delete and extract,
    // so one check covers all three.
    EXPECT_EQ(get("lib.vl"), before);
    EXPECT_TRUE(names_in("out").empty());
    EXPECT_EQ(names_in(), (std::vector<std::string>{"lib.vl", "out", "src"}));
}

TEST_F(LibraryTest, DeleteAndNamesFromStandardInput) {
    make_tree();
    // @- reads the names from standard input. The input has CRLF line ends and a line starting
    // with a semicolon, and status 0 with exactly two members shows that neither the carriage
    // returns nor the comment became part of a name.
    Ran r = run({"add", "lib.vl", "@-"}, "src/a.txt\r\n; a comment\r\nsrc/b.bin\r\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(run({"list", "-1", "lib.vl"}).out, "b.bin\na.txt\n");

    // One name matches and one doesn't: the matching member is still deleted, and the other gives
    // only a warning.
    r = run({"delete", "lib.vl", "A.TXT", "nosuch"});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("vond: warning: nosuch: matches no member"), std::string::npos) << r.err;
    EXPECT_EQ(run({"list", "-1", "lib.vl"}).out, "b.bin\n");

    r = run({"add", "lib.vl", "src/nosuch*"});
    EXPECT_EQ(r.code, 4) << "a pattern that matches no file";
    // A plain name, unlike the pattern above, so only failure is required and not a particular
    // status. The listing after it shows that neither failed add changed the library.
    r = run({"add", "lib.vl", "src/missing.txt"});
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(run({"list", "-1", "lib.vl"}).out, "b.bin\n");
}

// Names that would leave the target directory are refused and reported;
// the good member beside them is still extracted.
TEST_F(LibraryTest, HostileLibraryStaysInsideItsDirectory) {
    // Each entry gives method, name, packed bytes and stated size. The good member stands between
    // unsafe ones, so it is reached only if extract goes on after an error.
    put("hostile.vl", raw_library({{'S', "../evil.txt", "evil", 4},
                                   {'S', "/abs.txt", "evil", 4},
                                   {'S', "sub\\x.txt", "evil", 4},
                                   {'S', "good.txt", "good", 4},
                                   {'S', "\x1b[31m.txt", "evil", 4}}));
    ASSERT_EQ(mkdir(at("out").c_str(), 0700), 0);
    const Ran r = run({"extract", "-d", "out", "hostile.vl"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("vond: error: ../evil.txt: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "names are printed harmless";
    EXPECT_EQ(names_in("out"), std::vector<std::string>{"good.txt"});
    // Looks at the directory above out, where ../evil.txt would have landed.
    EXPECT_EQ(names_in(), (std::vector<std::string>{"hostile.vl", "out"}));

    // The listing shows them, marked, and says the library is damaged.
    const Ran listed = run({"list", "hostile.vl"});
    EXPECT_EQ(listed.code, 3);
    EXPECT_NE(listed.out.find("\\x1B[31m.txt  (damaged: unsafe member name)"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("good.txt\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.err.find("hostile.vl: 4 damaged members"), std::string::npos) << listed.err;
}

TEST_F(LibraryTest, CorruptMemberFailsTheTest) {
    const std::string good = compressed_of(text_of(8000));
    // Good and bad members alternate, so that a failure must not stop the test of those after it.
    // bad.txt keeps the first six bytes of a good stream and goes on with noise; short.txt states
    // 10 bytes but holds 3, which a stored member can't.
    put("bad.vl", raw_library({{'L', "good.txt", good, 8000},
                               {'L', "bad.txt", good.substr(0, 6) + noise_of(300), 8000},
                               {'S', "short.txt", "abc", 10},
                               {'S', "after.txt", "fine", 4}}));
    Ran r = run({"-v", "test", "bad.vl"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "bad.vl: good.txt: OK\nbad.vl: bad.txt: FAILED\nbad.vl: short.txt: FAILED\n"
                     "bad.vl: after.txt: OK\n");
    EXPECT_NE(r.err.find("vond: error: bad.txt: corrupt data: does not give exactly its size"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("vond: error: short.txt: stored member whose packed size differs from its size"),
              std::string::npos)
        << r.err;

    r = run({"test", "--json", "bad.vl"});
    EXPECT_EQ(r.code, 3);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    // One failed member is enough to make the whole file not ok, while the members keep their own
    // results.
    EXPECT_EQ(j["files"][0]["ok"], false);
    EXPECT_EQ(j["files"][0]["members"][0]["ok"], true);
    EXPECT_EQ(j["files"][0]["members"][1]["ok"], false);
    EXPECT_EQ(j["totals"]["failed"], 2);

    put("notalib.vl", std::string(100, 'x'));
    r = run({"list", "notalib.vl"});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("notalib.vl: is not a library"), std::string::npos) << r.err;
}

// The library, the files, the messages and the status are the same for any
// number of workers, also with errors in the tree.
TEST_F(LibraryTest, WorkerCountChangesNothing) {
    make_tree();
    // Sizes run from 1000 to 14300 bytes, so with eight workers the files need not finish in the
    // order they were started.
    for (std::size_t i = 0; i < 20; ++i) put("src/m" + std::to_string(i) + ".txt", text_of(1000 + 700 * i));
    // Only the two statuses are compared, as src/missing makes both runs fail alike. The clean
    // runs that follow must succeed before the libraries are compared.
    ASSERT_EQ(run({"-j", "1", "add", "one.vl", "src/*", "src/missing"}).code,
              run({"-j", "8", "add", "eight.vl", "src/*", "src/missing"}).code);
    ASSERT_EQ(run({"-j", "1", "add", "one.vl", "src/*"}).code, 0);
    ASSERT_EQ(run({"-j", "8", "add", "eight.vl", "src/*"}).code, 0);
    EXPECT_EQ(get("one.vl"), get("eight.vl"));

    // Errors in the library: a corrupt member, an unsafe name; and a file
    // that stands in the way of its member.
    const std::string lib = get("one.vl");
    // The second library loses its header, so its members follow straight on those of the first
    // and the whole reads as one library.
    put("mixed.vl", lib + raw_library({{'L', "broken.txt", "\x07VOND\x1A" + noise_of(50), 900},
                                       {'S', "../up.txt", "x", 1},
                                       {'S', "last.txt", "last", 4}})
                              .substr(kLibHeaderSize));
    Ran runs[2];
    const char* jobs[2] = {"1", "8"};
    for (int k = 0; k < 2; ++k) {
        const std::string out = std::string("out") + jobs[k];
        ASSERT_EQ(mkdir(at(out).c_str(), 0700), 0);
        put(out + "/m3.txt", "in the way");
        // The two runs write to out1 and out8, so the comparison of messages below also requires
        // that they don't name the target directory.
        runs[k] = run({"-j", jobs[k], "-v", "extract", "-d", out, "mixed.vl"});
    }
    // The file in the way alone would give 4; the damaged members raise the status to 3.
    EXPECT_EQ(runs[0].code, 3);
    EXPECT_EQ(runs[0].code, runs[1].code);
    EXPECT_EQ(runs[0].out, runs[1].out);
    EXPECT_EQ(runs[0].err, runs[1].err);
    EXPECT_EQ(names_in("out1"), names_in("out8"));
    for (const std::string& n : names_in("out1")) EXPECT_EQ(get("out1/" + n), get("out8/" + n)) << n;

    const Ran t1 = run({"-j", "1", "-v", "test", "mixed.vl"});
    const Ran t8 = run({"-j", "8", "-v", "test", "mixed.vl"});
    EXPECT_EQ(t1.code, 3);
    EXPECT_EQ(t1.out, t8.out);
    EXPECT_EQ(t1.err, t8.err);
}

}  // namespace
}  // namespace vond::test
