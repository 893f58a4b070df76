// compress and expand end to end, the exit statuses and usage errors.
#include <sys/stat.h>

#include "platform/dostime.h"
#include "tests/cli/cli_test.h"

namespace vond::test {
namespace {

// The modification time a file gets from the DOS words of kStamp.
std::time_t dos_rounded(std::time_t t) {
    // DOS times count seconds in steps of two, so an expected time goes through the same
    // conversion there and back. The second of kStamp is 06, which is even and fits such a step.
    return platform::time_from_dos_stamp(platform::dos_stamp_from_time(t));
}

TEST_F(CliTest, CompressAndExpandRoundTripWithTheInputsDate) {
    struct Case {
        const char* name;
        std::string content;
    };
    // Text that shrinks, noise that hardly can, and an empty input, which must still give a .vz
    // file that expands to nothing.
    const Case cases[] = {{"text.txt", text_of(50000)}, {"noise.bin", noise_of(9000)}, {"empty", ""}};
    for (const Case& c : cases) {
        put(c.name, c.content);
        const std::string packed = std::string(c.name) + ".vz";
        Ran r = run({"compress", c.name});
        ASSERT_EQ(r.code, 0) << c.name << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(get(packed), compressed_of(c.content)) << "the bytes of the file functions";
        EXPECT_EQ(mtime_of(at(packed)).tv_sec, dos_rounded(kStamp)) << c.name;
        EXPECT_EQ(get(c.name), c.content) << "the input is kept";

        // The original is moved aside so that its name is free. With the file still there, expand
        // would keep it and exit with 4, and the comparison below would only read the input again.
        ASSERT_EQ(std::rename(at(c.name).c_str(), at("orig").c_str()), 0);
        r = run({"expand", packed});
        ASSERT_EQ(r.code, 0) << c.name << r.err;
        EXPECT_EQ(get(c.name), c.content);
        EXPECT_EQ(mtime_of(at(c.name)).tv_sec, dos_rounded(kStamp));
        // Removed in each round, so that the next rename starts clean and the listing after the
        // loop holds just the inputs and their .vz files.
        ASSERT_EQ(std::remove(at("orig").c_str()), 0);
    }
    EXPECT_EQ(names_in(), (std::vector<std::string>{"empty", "empty.vz", "noise.bin", "noise.bin.vz",
                                                    "text.txt", "text.txt.vz"}))
        << "no temporary file stays behind";

    // --rm removes the input once the output is in place, both ways.
    ASSERT_EQ(std::remove(at("text.txt.vz").c_str()), 0);
    // The .vz file of the loop above had to go first, since without -f an existing output is kept
    // and nothing would be removed.
    ASSERT_EQ(run({"compress", "--rm", "text.txt"}).code, 0);
    EXPECT_FALSE(exists(at("text.txt")));
    ASSERT_EQ(run({"expand", "--rm", "text.txt.vz"}).code, 0);
    EXPECT_FALSE(exists(at("text.txt.vz")));
    EXPECT_EQ(get("text.txt"), text_of(50000));
}

TEST_F(CliTest, StandardInputAndOutput) {
    const std::string text = text_of(20000);
    put("a.txt", text);
    // The reference for each way of naming input and output below: the tool has to give the same
    // bytes as the library's own function.
    const std::string packed = compressed_of(text);

    Ran r = run({"compress"}, text);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, packed);
    r = run({"compress", "-"}, text);
    EXPECT_EQ(r.out, packed) << "'-' is standard input";
    r = run({"compress", "-c", "a.txt"});
    EXPECT_EQ(r.out, packed);
    r = run({"expand"}, packed);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, text);

    // Standard input to a named output, and a name without the suffix by -o.
    ASSERT_EQ(run({"compress", "-o", "data"}, text).code, 0);
    EXPECT_EQ(get("data"), packed);
    // The name "data" has no .vz suffix to take off, so expand can't derive an output name from
    // it. Either -o or -c has to say where the text goes.
    r = run({"expand", "-o", "back.txt", "data"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(get("back.txt"), text);
    r = run({"expand", "-c", "data"});
    EXPECT_EQ(r.out, text);
}

TEST_F(CliTest, ExistingOutputsAreKeptUnlessForced) {
    put("a", text_of(3000));
    put("a.vz", "keep me");
    // A kept output is a warning with status 4, not an error, and the old content stays byte for
    // byte.
    Ran r = run({"compress", "a"});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("vond: warning: a.vz: "), std::string::npos) << r.err;
    EXPECT_EQ(get("a.vz"), "keep me");
    ASSERT_EQ(run({"compress", "-f", "a"}).code, 0);
    EXPECT_EQ(get("a.vz"), compressed_of(text_of(3000)));

    // The input gets new content, so a run that overwrote it with the expanded text would show in
    // the comparison.
    put("a", "keep me too");
    EXPECT_EQ(run({"expand", "a.vz"}).code, 4);
    EXPECT_EQ(get("a"), "keep me too");
    ASSERT_EQ(run({"expand", "-f", "a.vz"}).code, 0);
    EXPECT_EQ(get("a"), text_of(3000));

    // The input is never its own output, even forced.
    r = run({"compress", "-f", "-o", "a", "a"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(get("a"), text_of(3000));

    // A device is written in place, never replaced.
    r = run({"compress", "-o", "/dev/null", "a"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The status is read after the run: had the tool renamed a finished temporary file over the
    // device, a regular file would stand here.
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(CliTest, FailedRunsLeaveNoOutput) {
    const std::string packed = compressed_of(text_of(40000));
    put("cut.vz", packed.substr(0, packed.size() / 2));
    // The first 6 bytes are the signature. With them kept, the file is recognised as compressed
    // and fails in its data as corrupt, where plain.vz fails already at the signature with another
    // message.
    put("garbled.vz", packed.substr(0, 6) + noise_of(2000));
    put("plain.vz", "not compressed at all");
    ASSERT_EQ(mkdir(at("dir.vz").c_str(), 0700), 0);
    struct Case {
        const char* file;
        int code;
        const char* says;
    };
    const Case cases[] = {{"cut.vz", 3, "corrupt"},
                          {"garbled.vz", 3, "corrupt"},
                          {"plain.vz", 3, "not a compressed file"},
                          {"missing.vz", 1, "No such file"},
                          {"dir.vz", 1, "Is a directory"}};
    for (const Case& c : cases) {
        const Ran r = run({"expand", c.file});
        EXPECT_EQ(r.code, c.code) << c.file << r.err;
        EXPECT_NE(r.err.find(std::string("vond: error: ") + c.file + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The list holds just what the test itself made. An expand that left its partial output would
    // add "cut" or "garbled" to it.
    EXPECT_EQ(names_in(), (std::vector<std::string>{"cut.vz", "dir.vz", "garbled.vz", "plain.vz"}))
        << "neither outputs nor temporary files";
    // Standard input is told apart the same way.
    for (const Case& c : {Case{"cut.vz", 3, "corrupt"}, Case{"plain.vz", 3, "not a compressed file"}}) {
        const Ran r = run({"expand"}, get(c.file));
        EXPECT_EQ(r.code, c.code) << c.file << r.err;
        EXPECT_NE(r.err.find(std::string("vond: error: standard input: ") + c.says), std::string::npos) << r.err;
    }
}

TEST_F(CliTest, UsageErrorsExit2WithNothingOnStandardOutput) {
    put("a", "x");
    // The rows cover a missing or unknown command, unknown options and values, options that
    // exclude each other, one -o or -c for two inputs, an input without the suffix, and commands
    // short of an operand.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"compress", "--bogus", "a"},
        {"compress", "-o", "x", "a", "a"},
        {"compress", "-o", "x", "-c", "a"},
        {"compress", "-c", "a", "a"},
        {"compress", "--rm", "-c", "a"},
        {"expand", "a"},
        {"--color=pink", "list", "l"},
        {"list"},
        {"add", "lib"},
        {"delete", "lib"},
        {"extract"},
        {"extract", "-p", "-d", "x", "lib"},
        {"test"},
    };
    for (const auto& args : cases) {
        const Ran r = run(args);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.code, 2) << line << r.err;
        EXPECT_EQ(r.out, "") << line;
        // rfind with position 0 can match only at the start, so the error has to be the first
        // thing on standard error.
        EXPECT_EQ(r.err.rfind("vond: error: ", 0), 0u) << line << r.err;
    }
    // A row that got as far as writing would leave an "x" or a "lib" next to the one input.
    EXPECT_EQ(names_in(), std::vector<std::string>{"a"});
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
    Ran r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* command : {"compress", "expand", "add", "delete", "extract", "list", "test"})
        EXPECT_NE(r.out.find(std::string("vond ") + command), std::string::npos) << command;
    r = run({"extract", "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Usage: vond extract [-d DIR] [-o] [-p] [-n] LIB [PATTERN...]"), std::string::npos)
        << r.out;
    r = run({"-V"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("vond ", 0), 0u);
}

// When several statuses apply, usage wins over corrupt data, corrupt data
// over I/O errors, and I/O errors over a partial run.
TEST_F(CliTest, ExitStatusPrecedence) {
    put("data", compressed_of("x"));
    // A right signature before noise makes this corrupt data with status 3, not a file of another
    // kind.
    put("corrupt.vz", "\x07VOND\x1A" + noise_of(100));
    put("a", "a");
    put("a.vz", "exists");
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{"expand", "corrupt.vz", "data"}, 2},     // 3 and 2: no suffix on data
        {{"test", "missing.vz", "corrupt.vz"}, 3},  // 1 and 3
        {{"compress", "missing", "a"}, 1},          // 1 and 4: a.vz kept
        {{"compress", "a"}, 4},
    };
    // No row uses -f or writes a file, so the rows don't depend on their order. Each has at least
    // two arguments, which the message relies on.
    for (const Case& c : cases) EXPECT_EQ(run(c.args).code, c.code) << c.args[0] << " " << c.args[1];
}

}  // namespace
}  // namespace vond::test
