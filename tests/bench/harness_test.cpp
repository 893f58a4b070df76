// The benchmarks' harness: the order of the runs in a round, the statistics
// taken of them, whole commands, and an interrupted benchmark leaving no
// scratch files.  A fault here would skew every table without any benchmark
// noticing.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "tests/support/test_files.h"

namespace vond::bench {
namespace {

// Each group starts one contender later every round and wraps around: with three contenders the
// orders are a b c, b c a, c a b, and with two they are x y, y x, x y. The groups themselves keep
// their order, and b's prepare step moves along with b. The log records all of it in one sequence,
// so a prepare step placed anywhere but directly before its own run would show.
TEST(HarnessRounds, TheFirstToRunMovesOnEveryRoundAndPrepareRunsJustBefore) {
    std::vector<std::string> log;
    auto contender = [&log](const std::string& name, bool with_prepare) {
        // The callbacks run long after this helper has returned, so they copy the name; only the
        // log, which outlives them, is held by reference.
        Contender c{name, [&log, name] { log.push_back(name); return true; }};
        if (with_prepare) c.prepare = [&log, name] { log.push_back("prep " + name); return true; };
        return c;
    };
    const Group first{contender("a", false), contender("b", true), contender("c", false)};
    const Group second{contender("x", false), contender("y", false)};
    bool ok = true;
    const std::vector<Timing> t = run_rounds({first, second}, 3, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "prep b", "b", "c", "x", "y",            // round 0
                                             "prep b", "b", "c", "a", "y", "x",            // round 1
                                             "c", "a", "prep b", "b", "x", "y"}));         // round 2
    // One Timing comes back for each group, with three rounds in both although the groups differ
    // in size.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].rounds(), 3u);
    EXPECT_EQ(t[1].rounds(), 3u);
}

// The second contender fails in one way per pass: with fail_prepare false its run returns false,
// with true only its prepare step does. Either must clear ok. The run still happens after a failed
// prepare step, so two contenders over four rounds always count 8 runs.
TEST(HarnessRounds, AFailedRunOrPrepareIsReportedAndItsTimeKept) {
    for (const bool fail_prepare : {false, true}) {
        bool ok = true;
        int runs = 0;
        Group g{{"good", [&runs] { ++runs; return true; }},
                {"bad", [&runs, fail_prepare] { ++runs; return fail_prepare; },
                 [fail_prepare] { return !fail_prepare; }}};
        const Timing t = run_rounds(g, 4, ok);
        EXPECT_FALSE(ok) << "fail_prepare=" << fail_prepare;
        EXPECT_EQ(runs, 8) << "a failure stops no round";
        // The failing contender keeps one time per round; a gap would pair its times with the
        // wrong rounds when ratios are taken.
        EXPECT_EQ(t.seconds(1).size(), 4u);
    }
}

// The medians are 3 and 9, so a ratio of medians would give 3. Dividing within each round gives 2,
// 1, 5, 2, whose median is 2: the busy round counts as an even 1 instead of shifting both medians.
TEST(HarnessStatistics, RatiosAreMediansOfPerRoundRatiosNotRatiosOfMedians) {
    Timing t(2);
    // ours, peer per round: a busy round (10, 10) slows both alike.
    const double rounds[][2] = {{1, 2}, {10, 10}, {2, 10}, {4, 8}};
    for (const auto& r : rounds) {
        t.add(0, r[0]);
        t.add(1, r[1]);
    }
    EXPECT_DOUBLE_EQ(t.median(0), 3);                  // (2 + 4) / 2
    EXPECT_DOUBLE_EQ(t.median(1), 9);                  // (8 + 10) / 2
    EXPECT_DOUBLE_EQ(t.median_ratio(1, 0), 2);         // ratios 2, 1, 5, 2
    EXPECT_DOUBLE_EQ(t.median_ratio(0, 1), 0.5);
    EXPECT_DOUBLE_EQ(t.median_of([](const std::vector<double>& s) { return s[0] + s[1]; }), 12);  // 3 20 12 12
    EXPECT_DOUBLE_EQ(median({5, 1, 3}), 3);
    // 3 MiB in 1.5 seconds is 2 MiB per second.
    EXPECT_DOUBLE_EQ(mib_per_s(3 * kMiB, 1.5), 2);
}

// A column's width is a minimum: an 11-character name in the 6-wide column is printed whole and
// pushes the rest of its row to the right. Numbers are right-aligned in 7 places, with one space
// between columns. The empty last cell leaves no space at the end of its line.
TEST(HarnessTable, ColumnsAlignLeftOrRightAndCellsNeverVanish) {
    const Table table({{"name", 6, true}, {"MiB/s", 7}, {"verdict", 0, true}});
    testing::internal::CaptureStdout();
    table.print_header();
    table.print_row({"text", fixed(12.345, 1), verdict(true)});
    table.print_row({"a-long-name", times(0.5), verdict(false)});
    table.print_row({"x", percent(0.85), ""});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nname     MiB/s verdict\n"
              "text      12.3 met\n"
              "a-long-name   0.50x MISSED\n"
              "x        85.0%\n");
}

TEST(HarnessCommands, StatusOutputAndDirectoryAreThoseAsked) {
    const test::TempDir dir;
    const std::string sh = find_program("sh");
    ASSERT_FALSE(sh.empty());
    EXPECT_EQ(find_program("vond-no-such-program"), "");
    // The shell writes to both streams, but the file must hold only what pwd printed; the err line
    // must stay out of it.
    EXPECT_TRUE(run_command({{sh, "-c", "pwd; echo err >&2"}, dir.path(), dir / "out", true}));
    EXPECT_EQ(test::read_text(dir / "out"), dir.path() + "\n");
    // A nonzero exit status and a program that can't be started both come back as false.
    EXPECT_FALSE(run_command({{sh, "-c", "exit 3"}}));
    EXPECT_FALSE(run_command({{dir / "missing"}}));
    std::string text;
    EXPECT_TRUE(run_command({{sh, "-c", "printf 'one\\ntwo'"}}, &text));
    EXPECT_EQ(text, "one\ntwo");
}

// A signal in a run or in a prepare step: no later step runs, the scratch
// directory is removed, and the process ends by the signal.
TEST(HarnessInterrupt, ASignalEndsTheBodyWithItsScratchFilesRemoved) {
    // The step that must not be reached aborts, so reaching it would end the child by SIGABRT and
    // fail the check for SIGINT.
    const auto raise_int = [] { std::raise(SIGINT); return true; };
    const auto never = [] { std::abort(); return true; };
    const Group in_run{{"raise", raise_int}, {"never", never}};
    const Group in_prepare{{"raise", never, raise_int}};
    for (const Group* g : {&in_run, &in_prepare}) {
        const test::TempDir base;
        // The body runs in a child process, so neither the changed TMPDIR nor the signal touches
        // the test program. The parent then lists the base directory, where the child's scratch
        // directory was made.
        EXPECT_EXIT(
            {
                setenv("TMPDIR", base.path().c_str(), 1);
                std::exit(guarded([g] {
                    const test::TempDir scratch("vond.interrupted");
                    test::write_text(scratch / "file", "x");
                    bool ok = true;
                    run_rounds(*g, 2, ok);
                    return 0;
                }));
            },
            testing::KilledBySignal(SIGINT), "");
        EXPECT_EQ(test::names_in(base.path()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace vond::bench
