// vond: the command line over the library manager and the compressed-file
// functions.  Parses the arguments against the command table and runs the
// handler of the command's entry.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "cli/args.h"
#include "cli/command_line.h"
#include "cli/command_table.h"
#include "cli/console.h"
#include "platform/cores.h"
#include "platform/interrupt.h"
#include "platform/output.h"
#include "platform/terminal.h"

#ifndef VOND_VERSION
#error "VOND_VERSION is set by the build"
#endif

namespace vond::cli {

namespace {

bool colour_wanted(const std::string& when) {
    if (platform::env_set("NO_COLOR") || when == "never") return false;
    if (when == "always") return true;
    const char* term = std::getenv("TERM");
    return platform::is_terminal(2) && !(term && std::string_view(term) == "dumb");
}

// Whether the command prints on standard output: data, a listing, the
// results of a test, what a dry run would do.
bool writes_to_stdout(const Args& a) {
    if (a.command == "compress" || a.command == "expand") {
        const bool stdin_only = a.operands.empty() || (a.operands.size() == 1 && a.operands[0] == "-");
        return a.to_stdout || a.output == "-" || (stdin_only && a.output.empty());
    }
    if (a.command == "add" || a.command == "delete")
        return a.dry_run || a.json || (!a.operands.empty() && a.operands[0] == "-");
    if (a.command == "extract") return a.pipe || a.dry_run;
    return true;
}

int run_command(const Command& command, const Args& args) {
    ConsoleOptions o;
    o.colour = colour_wanted(args.color);
    o.quiet = args.quiet;
    o.verbose = args.verbose && !args.quiet;
    // Progress on a terminal that can draw it, and never over data or a
    // listing that goes to the same terminal.
    const char* term = std::getenv("TERM");
    const bool drawable = !(term && std::string_view(term) == "dumb") &&
                          !(writes_to_stdout(args) && platform::same_terminal(1, 2));
    o.progress = !args.quiet && !args.json && args.progress >= 0 && drawable &&
                 (platform::is_terminal(2) || args.progress > 0);
    if (const int cols = platform::terminal_columns(2); cols > 0) o.columns = cols;
    Console console(stderr, o);

    Run run{args, console, args.jobs > 0 ? args.jobs : platform::usable_cores()};
    try {
        command.run(run);
    } catch (const std::exception& e) {
        console.progress_end();
        console.error(Exit::Io, "", e.what());
    }
    console.progress_end();
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        console.error(Exit::Io, "standard output", "write failed");
    return static_cast<int>(console.status());
}

}  // namespace

}  // namespace vond::cli

int main(int argc, char** argv) {
    using namespace vond::cli;
    Args args;
    const Parsed parsed = parse_command_line({argv, static_cast<std::size_t>(argc)}, "vond " VOND_VERSION,
                                             args, std::cout, std::cerr);
    if (!parsed.command) return parsed.status;
    // A file being written is removed again should a signal end the tool.
    vond::platform::install_interrupt_cleanup();
    // Outputs named from their creation on, as on a file system without
    // unnamed files: how that path is exercised where the system has them.
    if (vond::platform::env_set("VOND_NAMED_TEMPORARIES")) vond::platform::Output::allow_unnamed(false);
    return run_command(*parsed.command, args);
}
