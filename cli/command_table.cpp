// The command table, its checks, and the help texts made from it.
#include "cli/command_table.h"

#include <fmt/format.h>

namespace vond::cli {

namespace {

// Holds the options and commands of the tool as constant tables and answers lookups and help
// requests from them. Each command entry points at its handler and at its own option table, while
// the global options stand apart and are joined to a command's where names are checked or help is
// printed. Constexpr functions walk the tables and the static_asserts below them stop the build
// when an entry breaks a rule, so code that runs later need not test for it. The accessors hand
// out views and pointers into these tables, which last as long as the program and never change.
constexpr std::string_view kColourChoices[] = {"auto", "always", "never"};

// These names are taken for every command: names_unique refuses a command option that repeats one.
// Comparison is by exact bytes, so -v and -V can stand side by side. Help and Version must stay
// here, once each, or one_help_and_version fails.
constexpr Option kGlobal[] = {
    {"-j,--jobs", "N", "use N workers for add, extract, test and recover (0, the default: the usable cores)",
     bind::Number{&Args::jobs, 0, 4096}},
    {"-q,--quiet", nullptr, "print errors only: no warnings, summaries or progress",
     bind::Flag{&Args::quiet}},
    {"-v,--verbose", nullptr, "say what is done for every file and member", bind::Flag{&Args::verbose}},
    {"--progress,!--no-progress", nullptr,
     "show (or hide) a progress line; shown by default when standard error is a terminal",
     bind::Toggle{&Args::progress}},
    {"--color", "WHEN", "colour the severity of messages: auto, always or never (NO_COLOR wins)",
     bind::Choice{&Args::color, kColourChoices}},
    {"-h,--help", nullptr, "print this help and exit", bind::Help{}},
    {"-V,--version", nullptr, "print the version and exit", bind::Version{}},
};

// What compress and expand share.
constexpr Option kOutputOption = {"-o,--output", "OUT", "write to OUT (one FILE only)", bind::Text{&Args::output}};
// Shared by copy between kCompress and kExpand, so a change to the names or the help text reaches
// both commands.
constexpr Option kRemoveOption = {"--rm", nullptr, "remove each FILE once its output is complete",
                                  bind::Flag{&Args::remove_input}};
// Sets a field of its own and does not clear remove_input: given with --rm, both fields are true,
// and the table settles no precedence between them.
constexpr Option kKeepOption = {"-k,--keep", nullptr, "keep each FILE (the default)", bind::Flag{&Args::keep}};

constexpr Option kCompress[] = {
    kOutputOption,
    {"-c,--stdout", nullptr, "write to standard output (one FILE only)", bind::Flag{&Args::to_stdout}},
    {"-f,--force", nullptr, "overwrite an existing output; allow a terminal as output; compress a .vz file again",
     bind::Flag{&Args::force}},
    kRemoveOption,
    kKeepOption,
};

// -c and -f set the same fields as in kCompress but are written out again because their help
// differs: compress limits -c to one FILE, and its -f speaks of a terminal as output rather than
// as input.
constexpr Option kExpand[] = {
    kOutputOption,
    {"-c,--stdout", nullptr, "write to standard output", bind::Flag{&Args::to_stdout}},
    {"-f,--force", nullptr, "overwrite an existing output; allow a terminal as input", bind::Flag{&Args::force}},
    kRemoveOption,
    kKeepOption,
};

// The placeholder does more than fill the help text: completion reads it to choose what to offer.
// NAME after --as yields no suggestions, where another word such as OUT would yield file names.
constexpr Option kAdd[] = {
    {"-n,--dry-run", nullptr, "say what would be added or replaced; write nothing",
     bind::Flag{&Args::dry_run}},
    {"--as", "NAME", "add the one FILE as the member NAME", bind::Text{&Args::as_name}},
    {"--short-names", nullptr, "give each file whose name is not 8.3 a short name (\"quarte~1.txt\")",
     bind::Flag{&Args::short_names}},
    {"--json", nullptr, "print one JSON object: each member, its file and what was done", bind::Flag{&Args::json}},
};

constexpr Option kDelete[] = {
    {"-n,--dry-run", nullptr, "say what would be deleted; write nothing", bind::Flag{&Args::dry_run}},
};

// -o is a plain flag here, while compress, expand and recover use it with a value. names_unique
// permits that, since it compares one command's options with the global ones and not with those of
// other commands.
constexpr Option kExtract[] = {
    {"-d,--directory", "DIR", "extract into DIR (made if missing) instead of the current directory",
     bind::Text{&Args::directory}},
    {"-o,--overwrite", nullptr, "replace existing files (default: warn and skip them)",
     bind::Flag{&Args::overwrite}},
    {"-p,--pipe", nullptr, "write the members' bytes to standard output", bind::Flag{&Args::pipe}},
    {"--sync", nullptr, "make each file durable on disk before it takes its name", bind::Flag{&Args::sync}},
    {"-n,--dry-run", nullptr, "say what would be extracted; write nothing", bind::Flag{&Args::dry_run}},
};

// -1 passes the check for a short name: two characters, a dash and then something other than a
// dash. It need not be a letter.
constexpr Option kList[] = {
    {"-1", nullptr, "print bare names, one per line", bind::Flag{&Args::bare}},
    {"--json", nullptr, "print one JSON object", bind::Flag{&Args::json}},
};

constexpr Option kTest[] = {
    {"--json", nullptr, "print one JSON object", bind::Flag{&Args::json}},
};

// The synopsis presents -d and -o as alternatives, but they are two independent Text bindings, and
// nothing in the table keeps both from being given.
constexpr Option kRecover[] = {
    {"-d,--directory", "DIR", "write the members as files into DIR (made when missing)",
     bind::Text{&Args::directory}},
    {"-o,--output", "NEW", "write the members that come whole into the new library NEW instead",
     bind::Text{&Args::output}},
    {"--json", nullptr, "print the report as one JSON object", bind::Flag{&Args::json}},
};

// The order here is the order of the general help and of the completion scripts. The option tables
// must be defined above, since each entry keeps a span over its table and not a copy. An empty
// span, as for completion and help, means that only the global options apply.
constexpr Command kCommands[] = {
    {"compress", "[-o OUT | -c] [-f] [--rm] [FILE...]",
     "FILE -> FILE.vz; no FILE or \"-\": standard input to standard output", cmd_compress, kCompress},
    {"expand", "[-o OUT | -c] [-f] [--rm] [FILE...]",
     "FILE.vz -> FILE (other names need -o); no FILE or \"-\": standard input to standard output",
     cmd_expand, kExpand},
    {"add", "[-n] LIB FILE|PATTERN|@LIST...",
     "create or update LIB, replacing members of the same names (LIB \"-\": a new library to standard output; "
     "@- reads names from standard input)",
     cmd_add, kAdd, "a"},
    {"delete", "[-n] LIB NAME...", "delete members from LIB", cmd_delete, kDelete, "d"},
    {"extract", "[-d DIR] [-o] [-p] [-n] LIB [PATTERN...]",
     "extract the matching members of LIB (no PATTERN: every member)", cmd_extract, kExtract, "x"},
    {"list", "[-1] [--json] LIB [PATTERN...] | FILE.vz",
     "list the members of LIB: size, packed size, ratio, method, date, time, name; or a compressed file's sizes",
     cmd_list, kList, "l"},
    {"test", "[--json] FILE|LIB...",
     "decode every compressed file and library member to nowhere and check its size", cmd_test, kTest, "t"},
    {"recover", "(-d DIR | -o NEW) [--json] LIB",
     "recover what a damaged LIB still holds, also past broken headers, and report what was lost", cmd_recover,
     kRecover},
    {"completion", "bash|zsh|fish", "print a completion script for the shell, made from the command table",
     cmd_completion, {}},
    {"help", "[COMMAND]", "print the help of COMMAND, or of the tool", cmd_help, {}},
};

// The table's checks, at compile time: what the parser and the help text
// rely on without looking.

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Whether the option's binding names a field, or needs none.
constexpr bool bound(const Binding& b) {
    // The visit needs an overload for each kind of binding, so a new kind added to the variant
    // does not compile until its rule is given here. A Number may have min equal to max, but an
    // empty range such as 5 to 4 is refused.
    return std::visit(
        Overloaded{[](const bind::Flag& f) { return f.field != nullptr; },
                   [](const bind::Text& f) { return f.field != nullptr; },
                   [](const bind::Number& f) { return f.field != nullptr && f.min <= f.max; },
                   [](const bind::Toggle& f) { return f.field != nullptr; },
                   [](const bind::Choice& f) { return f.field != nullptr && !f.values.empty(); },
                   [](bind::Help) { return true; }, [](bind::Version) { return true; }},
        b);
}

// Names are "-x" or "--word"; only a Toggle has an "off" name; a placeholder
// exactly where a value is taken.
constexpr bool well_formed(const Option& o) {
    // The null tests come first because the next line reads through o.flags. The last test
    // compares two truths: -j has the placeholder N and a Number binding, true and true, and
    // passes; a Flag with a placeholder, or a Text without one, fails.
    if (!o.flags || !o.help || !bound(o.bind) || (o.value != nullptr) != takes_value(o.bind)) return false;
    // for_each_name makes no call for an empty string, so without this start value an option with
    // no name at all would pass.
    bool ok = *o.flags != '\0';
    for_each_name(o.flags, [&](std::string_view name, bool off) {
        // The name arrives without its '!' mark. "-j" is a single and "--jobs" a word; "-jobs" is
        // neither, being too long for the one and lacking the second dash for the other. A bare
        // "--" fails both too, as does an empty name between two commas.
        const bool single = name.size() == 2 && name[0] == '-' && name[1] != '-';
        const bool word = name.size() > 2 && name.starts_with("--") && name[2] != '-';
        ok = ok && (single || word) && (!off || std::holds_alternative<bind::Toggle>(o.bind));
    });
    return ok;
}

constexpr bool all_well_formed() {
    for (const Option& o : kGlobal)
        if (!well_formed(o)) return false;
    for (const Command& c : kCommands)
        for (const Option& o : c.options)
            if (!well_formed(o)) return false;
    return true;
}

// No name twice where the parser looks for it: a command's options with the
// global ones (a command's would silently shadow a global one).
constexpr bool names_unique(std::span<const Option> own) {
    bool ok = true;
    // Counts a name over both tables, the option it came from included, so 1 means unique and 2 or
    // more a clash. A name repeated within one option's own flags is caught the same way.
    auto count = [&](std::string_view name) {
        int n = 0;
        for (std::span<const Option> table : {own, std::span<const Option>(kGlobal)})
            for (const Option& o : table)
                for_each_name(o.flags, [&](std::string_view other, bool) { n += other == name; });
        return n;
    };
    for (std::span<const Option> table : {own, std::span<const Option>(kGlobal)})
        for (const Option& o : table)
            for_each_name(o.flags, [&](std::string_view name, bool) { ok = ok && count(name) == 1; });
    return ok;
}

constexpr bool option_names_unique() {
    // An empty table of its own leaves the global options to be checked against themselves.
    if (!names_unique({})) return false;
    for (const Command& c : kCommands)
        if (!names_unique(c.options)) return false;
    return true;
}

// Help and version are the tool's: among the global options, one each.
constexpr bool one_help_and_version() {
    // The holds_alternative results are added as 0 or 1, so a missing entry gives 0 and a doubled
    // one 2, and both fail the final comparison.
    int help = 0, version = 0;
    for (const Option& o : kGlobal) {
        help += std::holds_alternative<bind::Help>(o.bind);
        version += std::holds_alternative<bind::Version>(o.bind);
    }
    for (const Command& c : kCommands)
        for (const Option& o : c.options)
            if (std::holds_alternative<bind::Help>(o.bind) || std::holds_alternative<bind::Version>(o.bind))
                return false;
    return help == 1 && version == 1;
}

// Every command has a name of its own.  (That each has a handler of its own
// is left to a test: the compiler need not fold a comparison of two
// functions' addresses.)
constexpr bool command_names_unique() {
    // Names and aliases share one pool, because find_command accepts either. The alias "x" counts
    // once, for extract; were another command named "x", the count would be 2 and the check would
    // fail.
    auto uses = [](std::string_view name) {
        int n = 0;
        for (const Command& other : kCommands) n += (name == other.name) + (other.alias && name == other.alias);
        return n;
    };
    for (const Command& c : kCommands) {
        const std::string_view name = c.name ? c.name : "";
        // The empty test must precede front(), which needs a character. A leading dash is refused
        // because such a word reads as an option: the completion scripts pass over it while
        // looking for the command.
        if (name.empty() || name.front() == '-' || !c.synopsis || !c.summary) return false;
        if (uses(name) != 1) return false;
        if (c.alias && (std::string_view(c.alias).size() != 1 || c.alias[0] == '-' || uses(c.alias) != 1))
            return false;
    }
    return true;
}

static_assert(all_well_formed(), "an option with a bad name, no field, or a placeholder that disagrees");
static_assert(option_names_unique(), "an option name twice among a command's and the global options");
static_assert(one_help_and_version(), "help and version belong among the global options, once each");
static_assert(command_names_unique(), "a command without a name or text, a name or alias twice, or a long alias");

// Writes one line per option in table order. The '!' mark is dropped by for_each_name, so the
// Toggle shows as "--progress, --no-progress".
void append_options(std::string& out, std::span<const Option> options) {
    for (const Option& o : options) {
        std::string flags;
        for_each_name(o.flags, [&](std::string_view name, bool) {
            if (!flags.empty()) flags += ", ";
            flags += name;
        });
        if (o.value) {
            // The first name decides the joint: "-j,--jobs" with N becomes "-j, --jobs N", while
            // "--color" with WHEN becomes "--color=WHEN".
            flags += o.flags[1] == '-' ? '=' : ' ';
            flags += o.value;
        }
        // The width is a minimum: names longer than 28 characters are not cut but push their help
        // text to the right.
        out += fmt::format("  {:<28} {}\n", flags, o.help);
    }
}

}  // namespace

std::span<const Command> commands() { return kCommands; }

// Matches exactly and with regard to case: "x" and "extract" give the same entry, "X" gives null.
// The alias is tested for null before it is compared, since a string_view cannot be compared with
// a null pointer. At most one entry can match, as command_names_unique has proved, so the order of
// the table does not matter.
const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands)
        if (name == c.name || (c.alias && name == c.alias)) return &c;
    return nullptr;
}
std::span<const Option> global_options() { return kGlobal; }

std::string help_text(const Command* command) {
    std::string out;
    if (command) {
        out += fmt::format("Usage: vond {} {}\n{}\n", command->name, command->synopsis,
                           command->summary);
        if (command->alias) out += fmt::format("Also: vond {}\n", command->alias);
        // The heading is left out for a command without options of its own, such as help.
        if (!command->options.empty()) {
            out += "\nOptions:\n";
            append_options(out, command->options);
        }
        out += "\nGlobal options (before or after the command):\n";
        append_options(out, kGlobal);
        return out;
    }
    out += "Usage: vond [OPTIONS] COMMAND [ARGS...]\n"
           "Compressed files and libraries of members.\n\nCommands:\n";
    // The alias goes into the padded column with the name, as in "extract (x)"; a command without
    // one shows its bare name.
    for (const Command& c : kCommands)
        out += fmt::format("  vond {:<12} {}\n", c.alias ? fmt::format("{} ({})", c.name, c.alias) : c.name,
                           c.synopsis);
    out += "\nOptions:\n";
    append_options(out, kGlobal);
    // Plain text, not drawn from the table: a change to the exit statuses or to how patterns match
    // has to be repeated here by hand.
    out += "\nPATTERN: DOS wildcards (* and ?), matched without regard to case.\n"
           "'vond help COMMAND' (or 'vond COMMAND --help') describes one command.\n"
           "Exit status: 0 success; 1 I/O error, missing file, permission; 2 usage error or\n"
           "refused terminal; 3 corrupt data, bad signature, unsafe member name, failed test;\n"
           "4 partial (something skipped, a pattern matched nothing, a file not overwritten).\n";
    return out;
}

}  // namespace vond::cli
