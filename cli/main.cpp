// vond: the command line over the library manager and the compressed-file
// functions.  Parses the arguments against the command table and hands over
// to one function per command.
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/args.h"
#include "cli/command_table.h"
#include "cli/console.h"
#include "platform/cores.h"
#include "platform/terminal.h"

#ifndef VOND_VERSION
#error "VOND_VERSION is set by the build"
#endif

namespace vond::cli {

namespace {

// Help comes from the command table, so that it says what the manual says.
class TableFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        return help_text(find_command(app->get_name()));
    }
};

void add_flag(CLI::App& app, const CommandHelp* command, const char* flags, bool& value) {
    app.add_flag(flags, value, option_help(command, flags).help);
}

template <class T>
CLI::Option* add_value(CLI::App& app, const CommandHelp* command, const char* flags, T& value) {
    const OptionHelp& h = option_help(command, flags);
    return app.add_option(flags, value, h.help)->type_name(h.value);
}

void add_globals(CLI::App& app, Args& args) {
    add_value(app, nullptr, "-j,--jobs", args.jobs)->check(CLI::Range(1, 4096));
    add_flag(app, nullptr, "-q,--quiet", args.quiet);
    add_flag(app, nullptr, "-v,--verbose", args.verbose);
    app.add_flag("--progress,!--no-progress", args.progress,
                 option_help(nullptr, "--progress,!--no-progress").help)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    add_value(app, nullptr, "--color", args.color)
        ->check(CLI::IsMember({"auto", "always", "never"}));
    app.set_version_flag("-V,--version", "vond " VOND_VERSION,
                         option_help(nullptr, "-V,--version").help);
    app.set_help_flag("-h,--help", option_help(nullptr, "-h,--help").help);
}

void add_commands(CLI::App& app, Args& args) {
    for (const CommandHelp& c : commands()) {
        CLI::App* sub = app.add_subcommand(c.name, c.summary);
        sub->set_help_flag("-h,--help", option_help(nullptr, "-h,--help").help);
        sub->callback([&args, name = std::string(c.name)] { args.command = name; });
        const std::string name = c.name;
        if (name == "compress" || name == "expand") {
            add_value(*sub, &c, "-o,--output", args.output);
            add_flag(*sub, &c, "-c,--stdout", args.to_stdout);
            add_flag(*sub, &c, "-f,--force", args.force);
            add_flag(*sub, &c, "--rm", args.remove_input);
        } else if (name == "add" || name == "delete") {
            add_flag(*sub, &c, "-n,--dry-run", args.dry_run);
        } else if (name == "extract") {
            add_value(*sub, &c, "-d,--directory", args.directory);
            add_flag(*sub, &c, "-o,--overwrite", args.overwrite);
            add_flag(*sub, &c, "-p,--pipe", args.pipe);
            add_flag(*sub, &c, "-n,--dry-run", args.dry_run);
        } else if (name == "list") {
            add_flag(*sub, &c, "-1", args.bare);
            add_flag(*sub, &c, "--json", args.json);
        } else if (name == "test") {
            add_flag(*sub, &c, "--json", args.json);
        }
        sub->add_option("ARGS", args.operands);
    }
}

bool colour_wanted(const std::string& when) {
    if (platform::env_set("NO_COLOR") || when == "never") return false;
    if (when == "always") return true;
    const char* term = std::getenv("TERM");
    return platform::is_terminal(2) && !(term && std::string_view(term) == "dumb");
}

int run_command(const Args& args) {
    ConsoleOptions o;
    o.colour = colour_wanted(args.color);
    o.quiet = args.quiet;
    o.verbose = args.verbose && !args.quiet;
    const bool tty = platform::is_terminal(2);
    o.progress = !args.quiet && !args.json && args.progress >= 0 && (tty || args.progress > 0);
    if (const int cols = platform::terminal_columns(2); cols > 0) o.columns = cols;
    Console console(stderr, o);

    Run run{args, console, args.jobs > 0 ? args.jobs : platform::usable_cores()};
    try {
        if (args.command == "compress") cmd_compress(run);
        else if (args.command == "expand") cmd_expand(run);
        else if (args.command == "add") cmd_add(run);
        else if (args.command == "delete") cmd_delete(run);
        else if (args.command == "extract") cmd_extract(run);
        else if (args.command == "list") cmd_list(run);
        else if (args.command == "test") cmd_test(run);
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
    CLI::App app{"", "vond"};
    app.formatter(std::make_shared<TableFormatter>());
    app.require_subcommand(1);
    app.fallthrough();
    add_globals(app, args);
    add_commands(app, args);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);   // --help, --version: to stdout
        std::string what = e.what();
        // Only a word that names no command leaves "a subcommand is required".
        if (argc > 1 && dynamic_cast<const CLI::RequiredError*>(&e) && argv[1][0] != '-')
            what = fmt::format("unknown command '{}'", argv[1]);
        fmt::print(stderr, "vond: error: {}\nvond: see 'vond --help'\n", what);
        return static_cast<int>(Exit::Usage);
    }
    return run_command(args);
}
