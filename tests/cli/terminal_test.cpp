// What depends on a terminal (refusals, colour, the progress line), under a
// pseudo-terminal; and an interrupted run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/cli/cli_test.h"

namespace vond::test {
namespace {

// Bold red, the bare word, then reset: a search for these exact bytes succeeds only when the
// colour covers the severity word and nothing more.
constexpr const char* kRedError = "\x1b[1;31merror\x1b[0m";
// This erases from the cursor to the end of the line; the tests take it as the sign that a
// progress line was drawn.
constexpr const char* kEraseLine = "\x1b[K";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(CliTest, CompressedDataNeverMeetsATerminalUnlessForced) {
    put("a", text_of(2000));
    Ran r = vond_on_terminal(dir.path(), {"compress", "-c", "a"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_TRUE(has(r.out, "terminal")) << r.out;
    // The search is case-sensitive, so the lower-case "vond: " that starts the tool's messages
    // does not match.
    EXPECT_FALSE(has(r.out, "VOND")) << "no compressed byte reached the terminal";
    r = vond_on_terminal(dir.path(), {"-q", "compress", "-f", "-c", "a"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(has(r.out, "VOND"));

    r = vond_on_terminal(dir.path(), {"expand"});
    EXPECT_EQ(r.code, 2) << "compressed data is not read from a terminal";
    EXPECT_TRUE(has(r.out, "standard input")) << r.out;

    // Not refused where nothing compressed crosses the terminal.
    r = vond_on_terminal(dir.path(), {"compress", "a"});
    EXPECT_EQ(r.code, 0) << r.out;
}

TEST_F(CliTest, ColourOnlyOnTheSeverityWordAndNeverWithNoColor) {
    struct Case {
        bool terminal;
        std::vector<std::string> options;
        std::vector<std::string> env;
        bool coloured;
    };
    // Both runners unset NO_COLOR before they apply a row's env, so only the rows that name it run
    // with it. The fourth row has it win over --color=always.
    const Case cases[] = {
        {true, {}, {}, true},
        {true, {}, {"NO_COLOR=1"}, false},
        {true, {"--color=never"}, {}, false},
        {true, {"--color=always"}, {"NO_COLOR=1"}, false},
        {false, {}, {}, false},
        {false, {"--color=always"}, {}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"compress", "missing"});
        const Ran r = c.terminal ? vond_on_terminal(dir.path(), args, c.env) : vond(dir.path(), args, "", c.env);
        // Under the pseudo-terminal standard error arrives mixed into out; with pipes it is kept
        // apart in err.
        const std::string& shown = c.terminal ? r.out : r.err;
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(has(shown, kRedError), c.coloured) << shown;
        if (c.coloured) {
            EXPECT_EQ(shown.rfind(std::string("vond: ") + kRedError + ": missing: ", 0), 0u) << shown;
        } else {
            EXPECT_FALSE(has(shown, "\x1b[")) << shown;
        }
    }
}

TEST_F(CliTest, ProgressLineOnlyOnATerminalAndErasedAtTheEnd) {
    put("big", text_of(300000));
    ASSERT_EQ(run({"add", "lib.vl", "big"}).code, 0);
    struct Case {
        std::vector<std::string> args;
        bool shown;
        std::vector<std::string> env = {};
    };
    // The cases run in order in one directory, so what one writes is there for the next. Each row
    // needs two arguments or more, since the failure message below reads args[1].
    const Case cases[] = {
        {{"compress", "-f", "big"}, true},
        {{"-q", "compress", "-f", "big"}, false},
        {{"--no-progress", "compress", "-f", "big"}, false},
        {{"extract", "-o", "lib.vl"}, true},
        {{"test", "--json", "lib.vl"}, false},
        // Never over what the command writes to the same terminal, nor on a
        // terminal that can't draw it.
        {{"extract", "-p", "lib.vl"}, false},
        {{"compress", "-c", "-f", "big"}, false},
        {{"list", "lib.vl"}, false},
        {{"compress", "-f", "big"}, false, {"TERM=dumb"}},
    };
    for (const Case& c : cases) {
        const Ran r = vond_on_terminal(dir.path(), c.args, c.env);
        EXPECT_EQ(r.code, 0) << c.args[0] << r.out;
        EXPECT_EQ(has(r.out, kEraseLine), c.shown) << c.args[0] << " " << c.args[1] << ": " << r.out;
        if (c.shown) {
            EXPECT_TRUE(has(r.out, "KiB")) << r.out;
            // Nothing may follow the return to column 0 and the erase, or a trace of the line
            // could stay on the screen.
            EXPECT_TRUE(r.out.ends_with(std::string("\r") + kEraseLine)) << "erased at the end: " << r.out;
        }
    }
    // Not a terminal: no line drawn unless asked for.
    EXPECT_FALSE(has(run({"compress", "-f", "big"}).err, "\r"));
    EXPECT_TRUE(has(run({"--progress", "compress", "-f", "big"}).err, kEraseLine));
}

// Stopped by Ctrl-C while it waits for input, compress leaves neither its
// output nor a temporary file.
TEST_F(CliTest, InterruptedCompressLeavesNothing) {
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    // start_process() gives its child /dev/null, where input ends at once. Here the input must
    // stay open, so the test forks for itself.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(feed[0], 0);
        close(feed[1]);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execl(vond_binary(), vond_binary(), "compress", "-o", "out.vz", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(feed[0]);
    const std::string text = text_of(200000);
    // This is only part of the text, and less than the usual 64 KiB a Linux pipe holds, so the
    // write need not wait for the child to read.
    ASSERT_EQ(write(feed[1], text.data(), 30000), 30000);
    // Time for the child to start and take in the data: a signal before that would end it with
    // nothing yet to clean up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    int status = 0;
    // The write end stays open until the child is gone; closed earlier, it would end the input and
    // let compress finish normally.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(feed[1]);
    // Exiting with status 130 would not pass: the process has to die of the signal itself.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    // front() is evaluated only when the check fails, so it never runs on an empty list.
    EXPECT_TRUE(names_in().empty()) << names_in().front();
}

}  // namespace
}  // namespace vond::test
