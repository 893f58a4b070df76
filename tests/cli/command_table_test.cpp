// The command table through the parser built from it: every option of every
// entry sets its field and nothing else, global options before or after the
// command, values out of range refused; each command chosen by its name; help
// and the version from the table; usage errors in the tool's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/command_line.h"
#include "cli/command_table.h"

namespace vond::cli {
namespace {

// Takes command lines out of the option tables themselves, parses them, and compares the whole
// Args with an expected one, so that a stray write to a second field shows up. ways_to_give turns
// an option's binding into word lists, each with the Args it should leave or marked as refused.
// expect_given completes that expectation with the command and the operand, or hands the words to
// expect_usage_error. The tests walk commands() and global_options(), so entries with the known
// bindings are covered as soon as they are in the table. An Outcome holds a single parse: its
// result, the filled Args and the text of both streams.
struct Outcome {
    Parsed parsed{nullptr, -1};
    Args args;
    std::string out, err;
};

Outcome parse(const std::vector<std::string>& words) {
    std::vector<const char*> argv{"vond"};
    // The pointers borrow from the strings in `words`, which must stay alive and unchanged until
    // the parser returns.
    for (const std::string& w : words) argv.push_back(w.c_str());
    Outcome r;
    std::ostringstream out, err;
    // The version text is made up here; the version test expects this same string back with a
    // newline added.
    r.parsed = parse_command_line(argv, "vond 9.8.7", r.args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// Returns the outcome so that a caller can go on to check the exact message. The checks don't stop
// at the first failure: a wrong prefix and a wrong ending are both reported for the same words.
Outcome expect_usage_error(const std::vector<std::string>& words) {
    Outcome r = parse(words);
    const std::string tail = "\nvond: see 'vond --help'\n";
    EXPECT_EQ(r.parsed.command, nullptr) << joined(words);
    EXPECT_EQ(r.parsed.status, 2) << joined(words);
    EXPECT_EQ(r.out, "") << joined(words);
    // rfind with position 0 can only match at the very start, so this is a test for a prefix and
    // not a search.
    EXPECT_EQ(r.err.rfind("vond: error: ", 0), 0u) << joined(words) << ": " << r.err;
    EXPECT_TRUE(r.err.size() > tail.size() && r.err.ends_with(tail)) << joined(words) << ": " << r.err;
    return r;
}

// Picks one side of an option's names: those that switch it on, or with `off` those that switch it
// off. An option without the second kind gives an empty list. The names are copied into strings,
// so the result doesn't depend on the views handed to the callback.
std::vector<std::string> names_of(const Option& o, bool off) {
    std::vector<std::string> names;
    for_each_name(o.flags, [&](std::string_view name, bool is_off) {
        if (is_off == off) names.emplace_back(name);
    });
    return names;
}

// One way of giving an option: its words, and what it does to a fresh Args
// (nothing: the words are a usage error).
struct Given {
    // The option's own words only; the command's name and the operand are put around them by the
    // test.
    std::vector<std::string> words;
    Args expected;
    // When false, `expected` is not read: only the usage error is checked.
    bool ok = true;
};

// Every way worth trying of giving option `o`.
std::vector<Given> ways_to_give(const Option& o) {
    std::vector<Given> ways;
    auto add = [&](std::vector<std::string> words, auto set) {
        // Each way starts from a default Args, so its expectation holds the effect of these words
        // alone.
        Given g{std::move(words), Args{}};
        set(g.expected);
        ways.push_back(std::move(g));
    };
    auto refuse = [&](std::vector<std::string> words) {
        ways.push_back(Given{std::move(words), Args{}, false});
    };
    for (const std::string& name : names_of(o, false)) {
        // Help and Version bindings match no branch and so give no ways: they end the parse
        // without a command, which HelpAndVersionComeFromTheTable checks.
        std::visit(
            [&](const auto& b) {
                using B = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<B, bind::Flag>) {
                    add({name}, [&](Args& a) { a.*b.field = true; });
                } else if constexpr (std::is_same_v<B, bind::Text>) {
                    // The space shows that a value is taken as one word of the command line and
                    // not split.
                    add({name, "a b"}, [&](Args& a) { a.*b.field = "a b"; });
                    refuse({name});
                } else if constexpr (std::is_same_v<B, bind::Number>) {
                    // Both ends of the range are inclusive. For a range of 0 to 64, say, 0 and 64
                    // must be stored while -1 and 65 are refused below, so a bound that is off by
                    // one fails on either side.
                    for (int v : {b.min, b.max})
                        add({name, std::to_string(v)}, [&](Args& a) { a.*b.field = v; });
                    refuse({name, std::to_string(b.min - 1)});
                    refuse({name, std::to_string(b.max + 1)});
                    refuse({name, "many"});
                    refuse({name});
                } else if constexpr (std::is_same_v<B, bind::Toggle>) {
                    add({name}, [&](Args& a) { a.*b.field = 1; });
                    // A toggle is stored as 1 for on and -1 for off, and the last one given wins:
                    // on then off leaves -1, off then on leaves 1. Every on name is paired with
                    // every off name.
                    for (const std::string& off : names_of(o, true)) {
                        add({off}, [&](Args& a) { a.*b.field = -1; });
                        add({name, off}, [&](Args& a) { a.*b.field = -1; });
                        add({off, name}, [&](Args& a) { a.*b.field = 1; });
                    }
                } else if constexpr (std::is_same_v<B, bind::Choice>) {
                    for (std::string_view v : b.values)
                        add({name, std::string(v)}, [&](Args& a) { a.*b.field = std::string(v); });
                    refuse({name, "none-of-these"});
                    refuse({name});
                }
            },
            o.bind);
    }
    return ways;
}

// Checks one complete command line, `words`, against what `g` promises. `g` itself is left
// unchanged, since a global option's Given is used twice, before and after the command.
void expect_given(const Command& c, const Given& g, const std::vector<std::string>& words) {
    if (!g.ok) {
        expect_usage_error(words);
        return;
    }
    const Outcome r = parse(words);
    // Compares addresses: the parser must return the table's own entry and not a copy. A failure
    // leaves only this helper, and the calling test goes on with its next words.
    ASSERT_EQ(r.parsed.command, &c) << joined(words) << ": " << r.err;
    EXPECT_EQ(r.err, "") << joined(words);
    Args expected = g.expected;
    // The command and the operand are part of Args too, so they must be filled in before the whole
    // can be compared.
    expected.command = c.name;
    expected.operands = {"LIB"};
    EXPECT_TRUE(r.args == expected) << joined(words) << ": another field set, or none";
}

TEST(CommandTable, EveryOptionSetsItsFieldAndNothingElse) {
    int tried = 0;
    for (const Command& c : commands()) {
        for (const Option& o : c.options)
            for (const Given& g : ways_to_give(o)) {
                std::vector<std::string> words{c.name};
                words.insert(words.end(), g.words.begin(), g.words.end());
                // A refused way gets no operand: after an option that lacks its value, LIB would
                // be taken as that value and a text option would then be accepted.
                if (g.ok) words.push_back("LIB");
                expect_given(c, g, words);
                ++tried;
            }
        // The global options before the command and after it.
        for (const Option& o : global_options())
            for (const Given& g : ways_to_give(o)) {
                std::vector<std::string> before = g.words, after{c.name};
                before.push_back(c.name);
                after.insert(after.end(), g.words.begin(), g.words.end());
                if (g.ok) {
                    before.push_back("LIB");
                    after.push_back("LIB");
                }
                expect_given(c, g, before);
                expect_given(c, g, after);
                ++tried;
            }
    }
    // Guards against empty tables, with which the loops would check nothing and the test would
    // still pass.
    EXPECT_GT(tried, 0);
}

TEST(CommandTable, OptionsOfOtherCommandsAreRefused) {
    for (const Command& c : commands()) {
        // The names this command does accept, its own and the global ones; names of other commands
        // are tried only if they are not among these.
        std::vector<std::string> known;
        for (std::span<const Option> table : {c.options, global_options()})
            for (const Option& o : table)
                for_each_name(o.flags, [&](std::string_view name, bool) { known.emplace_back(name); });
        for (const Command& other : commands())
            for (const Option& o : other.options)
                for_each_name(o.flags, [&](std::string_view name, bool) {
                    if (std::find(known.begin(), known.end(), name) != known.end()) return;
                    // The "x" gives an option that takes a value something to take, so that a
                    // refusal can't be put down to a missing value.
                    const std::vector<std::string> words{c.name, std::string(name), "x", "LIB"};
                    const Outcome r = parse(words);
                    if (r.parsed.command == nullptr) {
                        expect_usage_error(words);
                        return;
                    }
                    // A name that reads as a negative number ("-1") is an operand.
                    Args operands;
                    operands.command = c.name;
                    // Everything after the command's name must have come through as operands: for
                    // "-1" that is "-1", "x" and "LIB".
                    operands.operands = {words.begin() + 1, words.end()};
                    EXPECT_TRUE(r.args == operands) << joined(words) << " set an option";
                });
    }
}

TEST(CommandTable, EachCommandIsChosenByItsNameAndHasAHandlerOfItsOwn) {
    for (const Command& c : commands()) {
        // Two entries running one handler: an entry copied and not finished.
        for (const Command& other : commands()) {
            if (&other == &c) continue;
            EXPECT_NE(other.run, c.run) << c.name << " and " << other.name;
        }

        const Outcome r = parse({c.name, "one", "two"});
        EXPECT_EQ(r.parsed.command, &c) << c.name;
        EXPECT_EQ(r.args.command, c.name);
        EXPECT_EQ(r.args.operands, (std::vector<std::string>{"one", "two"})) << c.name;
        EXPECT_EQ(r.out + r.err, "") << c.name;
    }
}

// Whether a help text lists an option name (as a word: "-o" is in "--output").
bool lists(const std::string& text, std::string_view name) {
    // A hit inside a longer word doesn't end the search, which goes on one character later. In
    // "--output, -o FILE" the first "-o" follows a dash and is passed over; the second stands
    // between spaces and counts.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        const bool starts = at > 0 && text[at - 1] == ' ';
        const bool ends = end < text.size() && (text[end] == ',' || text[end] == ' ' || text[end] == '=');
        if (starts && ends) return true;
    }
    return false;
}

TEST(CommandTable, HelpAndVersionComeFromTheTable) {
    std::vector<std::string> help, version;
    for (const Option& o : global_options()) {
        // The names are found by their binding, so renaming the option in the table needs no
        // change here.
        if (std::holds_alternative<bind::Help>(o.bind)) help = names_of(o, false);
        if (std::holds_alternative<bind::Version>(o.bind)) version = names_of(o, false);
    }
    // Without these two checks, a table that lost the option would leave the loops below with
    // nothing to do.
    ASSERT_FALSE(help.empty());
    ASSERT_FALSE(version.empty());
    auto expect_out = [](const std::vector<std::string>& words, const std::string& out) {
        const Outcome r = parse(words);
        EXPECT_EQ(r.parsed.command, nullptr) << joined(words);
        // A null command with status 0 is a finished parse, unlike the null command with status 2
        // of a usage error.
        EXPECT_EQ(r.parsed.status, 0) << joined(words);
        EXPECT_EQ(r.out, out) << joined(words);
        EXPECT_EQ(r.err, "") << joined(words);
    };
    for (const std::string& h : help) {
        expect_out({h}, help_text(nullptr));
        for (const Command& c : commands()) {
            expect_out({c.name, h}, help_text(&c));
            expect_out({h, c.name}, help_text(&c));
            // Help wins over a bad option that follows it on the line.
            expect_out({c.name, h, "--not-an-option"}, help_text(&c));
        }
    }
    for (const std::string& v : version) {
        expect_out({v}, "vond 9.8.7\n");
        expect_out({commands().front().name, v}, "vond 9.8.7\n");
    }

    // Each command's help lists every name of its options and of the global ones.
    for (const Command& c : commands()) {
        const std::string text = help_text(&c);
        const std::string head = fmt::format("Usage: vond {} {}\n{}\n", c.name, c.synopsis, c.summary);
        EXPECT_EQ(text.rfind(head, 0), 0u) << text;
        for (std::span<const Option> table : {c.options, global_options()})
            for (const Option& o : table) {
                // Looks for the option's help as one unbroken piece, so a help text that wrapped
                // it over two lines would fail here.
                EXPECT_NE(text.find(o.help), std::string::npos) << c.name << " " << o.flags;
                for_each_name(o.flags, [&](std::string_view name, bool) {
                    EXPECT_TRUE(lists(text, name)) << c.name << " " << name;
                });
            }
    }
}

TEST(CommandTable, UsageErrorsInTheToolsWords) {
    struct Case {
        std::vector<std::string> words;
        const char* says;
    };
    const Case cases[] = {
        {{}, "A subcommand is required"},
        {{"frobnicate", "x"}, "unknown command 'frobnicate'"},
        {{"-q"}, "A subcommand is required"},
        {{"list", "--bogus", "x"}, "The following argument was not expected: --bogus"},
    };
    for (const Case& c : cases) {
        const Outcome r = expect_usage_error(c.words);
        // Compares all of standard error, so a second message or extra text around the expected
        // one fails too.
        EXPECT_EQ(r.err, std::string("vond: error: ") + c.says + "\nvond: see 'vond --help'\n")
            << joined(c.words);
    }
}

}  // namespace
}  // namespace vond::cli
