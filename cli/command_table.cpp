// The command table and the help texts made from it.
#include "cli/command_table.h"

#include <array>
#include <stdexcept>

#include <fmt/format.h>

namespace vond::cli {

namespace {

constexpr OptionHelp kGlobal[] = {
    {"-j,--jobs", "N", "use N workers for add, extract and test (default: the usable cores)"},
    {"-q,--quiet", nullptr, "print errors only: no warnings, summaries or progress"},
    {"-v,--verbose", nullptr, "say what is done for every file and member"},
    {"--progress,!--no-progress", nullptr,
     "show (or hide) a progress line; shown by default when standard error is a terminal"},
    {"--color", "WHEN", "colour the severity of messages: auto, always or never (NO_COLOR wins)"},
    {"-h,--help", nullptr, "print this help and exit"},
    {"-V,--version", nullptr, "print the version and exit"},
};

constexpr OptionHelp kCompress[] = {
    {"-o,--output", "OUT", "write to OUT (one FILE only)"},
    {"-c,--stdout", nullptr, "write to standard output (one FILE only)"},
    {"-f,--force", nullptr, "overwrite an existing output; allow a terminal as output"},
    {"--rm", nullptr, "remove each FILE once its output is complete"},
};

constexpr OptionHelp kExpand[] = {
    {"-o,--output", "OUT", "write to OUT (one FILE only)"},
    {"-c,--stdout", nullptr, "write to standard output"},
    {"-f,--force", nullptr, "overwrite an existing output; allow a terminal as input"},
    {"--rm", nullptr, "remove each FILE once its output is complete"},
};

constexpr OptionHelp kAdd[] = {
    {"-n,--dry-run", nullptr, "say what would be added or replaced; write nothing"},
};

constexpr OptionHelp kDelete[] = {
    {"-n,--dry-run", nullptr, "say what would be deleted; write nothing"},
};

constexpr OptionHelp kExtract[] = {
    {"-d,--directory", "DIR", "extract into DIR instead of the current directory"},
    {"-o,--overwrite", nullptr, "replace existing files (default: warn and skip them)"},
    {"-p,--pipe", nullptr, "write the members' bytes to standard output"},
    {"-n,--dry-run", nullptr, "say what would be extracted; write nothing"},
};

constexpr OptionHelp kList[] = {
    {"-1", nullptr, "print bare names, one per line"},
    {"--json", nullptr, "print one JSON object"},
};

constexpr OptionHelp kTest[] = {
    {"--json", nullptr, "print one JSON object"},
};

constexpr std::array kCommands = {
    CommandHelp{"compress", "[-o OUT | -c] [-f] [--rm] [FILE...]",
                "FILE -> FILE.vz; no FILE or \"-\": standard input to standard output", kCompress},
    CommandHelp{"expand", "[-o OUT | -c] [-f] [--rm] [FILE...]",
                "FILE.vz -> FILE (other names need -o); no FILE or \"-\": standard input to "
                "standard output",
                kExpand},
    CommandHelp{"add", "[-n] LIB FILE|PATTERN|@LIST...",
                "create or update LIB, replacing members of the same names (@- reads names from "
                "standard input)",
                kAdd},
    CommandHelp{"delete", "[-n] LIB NAME...", "delete members from LIB", kDelete},
    CommandHelp{"extract", "[-d DIR] [-o] [-p] [-n] LIB [PATTERN...]",
                "extract the matching members of LIB (no PATTERN: every member)", kExtract},
    CommandHelp{"list", "[-1] [--json] LIB [PATTERN...]",
                "list the members of LIB: size, packed size, ratio, method, date, time, name", kList},
    CommandHelp{"test", "[--json] FILE|LIB...",
                "decode every compressed file and library member to nowhere and check its size",
                kTest},
};

void append_options(std::string& out, std::span<const OptionHelp> options) {
    for (const OptionHelp& o : options) {
        std::string flags;
        for (std::string_view f = o.flags; !f.empty();) {
            const auto comma = f.find(',');
            std::string_view one = f.substr(0, comma);
            if (one.front() == '!') one.remove_prefix(1);
            if (!flags.empty()) flags += ", ";
            flags += one;
            f = comma == std::string_view::npos ? "" : f.substr(comma + 1);
        }
        if (o.value) {
            flags += o.flags[1] == '-' ? '=' : ' ';
            flags += o.value;
        }
        out += fmt::format("  {:<28} {}\n", flags, o.help);
    }
}

}  // namespace

std::span<const CommandHelp> commands() { return kCommands; }
std::span<const OptionHelp> global_options() { return kGlobal; }

const CommandHelp* find_command(std::string_view name) {
    for (const CommandHelp& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

const OptionHelp& option_help(const CommandHelp* command, std::string_view flags) {
    for (const OptionHelp& o : command ? command->options : global_options())
        if (flags == o.flags) return o;
    throw std::logic_error(fmt::format("option {} missing from the command table", flags));
}

std::string help_text(const CommandHelp* command) {
    std::string out;
    if (command) {
        out += fmt::format("Usage: vond {} {}\n{}\n", command->name, command->synopsis,
                           command->summary);
        if (!command->options.empty()) {
            out += "\nOptions:\n";
            append_options(out, command->options);
        }
        out += "\nGlobal options (before or after the command):\n";
        append_options(out, global_options());
        return out;
    }
    out += "Usage: vond [OPTIONS] COMMAND [ARGS...]\n"
           "Compressed files and libraries of members.\n\nCommands:\n";
    for (const CommandHelp& c : kCommands)
        out += fmt::format("  vond {:<8} {}\n", c.name, c.synopsis);
    out += "\nOptions:\n";
    append_options(out, global_options());
    out += "\nPATTERN: DOS wildcards (* and ?), matched without regard to case.\n"
           "'vond COMMAND --help' describes one command.\n"
           "Exit status: 0 success; 1 I/O error, missing file, permission; 2 usage error or\n"
           "refused terminal; 3 corrupt data, bad signature, unsafe member name, failed test;\n"
           "4 partial (something skipped, a pattern matched nothing, a file not overwritten).\n";
    return out;
}

}  // namespace vond::cli
