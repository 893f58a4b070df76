// The parser of the command line, built from the command table: each
// option's binding becomes one parser option on its field of Args.
#include "cli/command_line.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/console.h"

namespace vond::cli {

namespace {

// Adds one table entry to a parser (the tool's or a command's).
struct AddOption {
    CLI::App& app;
    Args& args;
    const Option& o;
    std::string_view version;

    void operator()(const bind::Flag& b) const { app.add_flag(o.flags, args.*b.field, o.help); }
    void operator()(const bind::Text& b) const {
        app.add_option(o.flags, args.*b.field, o.help)->type_name(o.value);
    }
    void operator()(const bind::Number& b) const {
        app.add_option(o.flags, args.*b.field, o.help)->type_name(o.value)->check(CLI::Range(b.min, b.max));
    }
    void operator()(const bind::Toggle& b) const {
        app.add_flag(o.flags, args.*b.field, o.help)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    void operator()(const bind::Choice& b) const {
        app.add_option(o.flags, args.*b.field, o.help)
            ->type_name(o.value)
            ->check(CLI::IsMember(std::vector<std::string>(b.values.begin(), b.values.end())));
    }
    void operator()(bind::Help) const { app.set_help_flag(o.flags, o.help); }
    void operator()(bind::Version) const { app.set_version_flag(o.flags, std::string(version), o.help); }
};

void add_options(CLI::App& app, std::span<const Option> options, Args& args, std::string_view version) {
    for (const Option& o : options) std::visit(AddOption{app, args, o, version}, o.bind);
}

// Edits (insert, delete, replace a character) that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "unknown command 'compres'; did you mean 'compress'?" for a word within
// two edits of a command (or the start of one), as git says it.
std::string unknown_command(std::string_view word) {
    const Command* best = nullptr;
    std::size_t best_distance = 3;
    for (const Command& c : commands()) {
        const std::string_view name = c.name;
        const std::size_t d = name.starts_with(word) && word.size() >= 2 ? 1 : edit_distance(word, name);
        if (d < best_distance) {
            best = &c;
            best_distance = d;
        }
    }
    if (!best) return fmt::format("unknown command '{}'", word);
    return fmt::format("unknown command '{}'; did you mean '{}'?", word, best->name);
}

}  // namespace

void cmd_help(Run& run) {
    const std::vector<std::string>& words = run.args.operands;
    if (words.size() > 1) {
        run.console.error(Exit::Usage, "", "help takes at most one COMMAND");
        return;
    }
    const Command* command = words.empty() ? nullptr : find_command(words[0]);
    if (!words.empty() && !command) {
        run.console.error(Exit::Usage, "", unknown_command(words[0]));
        return;
    }
    fmt::print("{}", help_text(command));
}

Parsed parse_command_line(std::span<const char* const> argv, std::string_view version, Args& args,
                          std::ostream& out, std::ostream& err) {
    CLI::App app{"", "vond"};
    // Help comes from the command table, so that it says what the manual says.
    app.formatter_fn([](const CLI::App*, std::string, CLI::AppFormatMode) { return help_text(nullptr); });
    app.require_subcommand(1);
    // The global options are the tool's, given before or after the command.
    app.fallthrough();
    // The tool's options.  Each command made below copies the help option;
    // help given with a command prints that command's entry.
    add_options(app, global_options(), args, version);

    std::vector<std::pair<const CLI::App*, const Command*>> subs;
    for (const Command& c : commands()) {
        CLI::App* sub = app.add_subcommand(c.name, c.summary);
        if (c.alias) sub->alias(c.alias);
        sub->formatter_fn(
            [&c](const CLI::App*, std::string, CLI::AppFormatMode) { return help_text(&c); });
        add_options(*sub, c.options, args, version);
        sub->add_option("ARGS", args.operands);
        subs.emplace_back(sub, &c);
    }

    const int argc = static_cast<int>(argv.size());
    try {
        app.parse(argc, argv.data());
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {           // --help, --version
            const int rc = app.exit(e, out, err);
            if (out.flush()) return {nullptr, rc};
            err << "vond: error: standard output: write failed\n";
            return {nullptr, static_cast<int>(Exit::Usage)};
        }
        std::string what = e.what();
        // A first word that names no command: "a subcommand is required",
        // or, with words after it, those words "not expected".
        const bool missing = dynamic_cast<const CLI::RequiredError*>(&e) || dynamic_cast<const CLI::ExtrasError*>(&e);
        if (argc > 1 && missing && argv[1][0] != '-' && !find_command(argv[1])) what = unknown_command(argv[1]);
        err << fmt::format("vond: error: {}\nvond: see 'vond --help'\n", what);
        return {nullptr, static_cast<int>(Exit::Usage)};
    }
    for (const auto& [sub, c] : subs)
        if (sub->parsed()) {
            args.command = c->name;
            return {c, 0};
        }
    // require_subcommand(1) leaves no way here.
    err << "vond: error: no command\nvond: see 'vond --help'\n";
    return {nullptr, static_cast<int>(Exit::Usage)};
}

}  // namespace vond::cli
