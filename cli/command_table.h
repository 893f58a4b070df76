// The commands and options of `vond`: the one table that the parser is built
// from, that dispatch runs from, and that --help (and so the manual page
// check) is printed from.
//
// A new command is one entry in the table of commands and one handler; a
// new option is one entry in its command's table (or the global one) naming
// the field of Args it sets.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cli/args.h"

namespace vond::cli {

// How an option sets its field of Args.  Every field pointer is set: the
// table's checks refuse a null one at compile time.
namespace bind {

struct Flag {           // true once given
    bool Args::*field;
};
struct Text {           // the value as given
    std::string Args::*field;
};
struct Number {         // an integer in [min, max]; others are a usage error
    int Args::*field;
    int min, max;
};
struct Toggle {         // 1 by a plain name, -1 by a name marked '!'; the last one given wins
    int Args::*field;
};
struct Choice {         // one of `values`; others are a usage error
    std::string Args::*field;
    std::span<const std::string_view> values;
};
struct Help {};         // print the help of the command given (or of the tool) and exit 0
struct Version {};      // print the version and exit 0

}  // namespace bind

using Binding = std::variant<bind::Flag, bind::Text, bind::Number, bind::Toggle, bind::Choice,
                             bind::Help, bind::Version>;

struct Option {
    const char* flags;  // the names, comma-separated: "-o,--output"; '!' marks a Toggle's "off" name
    const char* value;  // the value's placeholder ("OUT") for Text, Number and Choice; else null
    const char* help;
    Binding bind;
};

// Whether the option takes a value after it.
constexpr bool takes_value(const Binding& b) {
    return std::holds_alternative<bind::Text>(b) || std::holds_alternative<bind::Number>(b) ||
           std::holds_alternative<bind::Choice>(b);
}

// Calls f(name, off) for each name of `flags`, without its '!' mark; `off`
// says whether it had one.
template <class F>
constexpr void for_each_name(std::string_view flags, F&& f) {
    while (!flags.empty()) {
        const std::size_t comma = flags.find(',');
        std::string_view name = flags.substr(0, comma);
        const bool off = !name.empty() && name.front() == '!';
        if (off) name.remove_prefix(1);
        f(name, off);
        flags = comma == std::string_view::npos ? std::string_view() : flags.substr(comma + 1);
    }
}

// Each command gets what it was given and where to report; its exit status
// is its console's.
using Handler = void (*)(Run&);

struct Command {
    // The handler is taken by reference, so that an entry without one does
    // not compile.
    constexpr Command(const char* name_, const char* synopsis_, const char* summary_,
                      void (&run_)(Run&), std::span<const Option> options_, const char* alias_ = nullptr)
        : name(name_), synopsis(synopsis_), summary(summary_), run(&run_), options(options_), alias(alias_) {}

    const char* name;
    const char* synopsis;  // what follows "vond NAME"
    const char* summary;   // one line
    Handler run;
    std::span<const Option> options;  // its own; the global options hold for every command
    const char* alias;      // a short name of one letter, as other archivers have it; or null
};

std::span<const Command> commands();
// The command of that name or alias, or null.
const Command* find_command(std::string_view name);
std::span<const Option> global_options();

// Help for one command, or for the whole tool when `command` is null.
std::string help_text(const Command* command);

}  // namespace vond::cli
