// The commands and options of `vond` with their help texts: the one place
// that --help and the manual page take them from.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vond::cli {

struct OptionHelp {
    const char* flags;  // as given to the parser: "-o,--output"
    const char* value;  // the value's placeholder ("OUT"), or null for a flag
    const char* help;
};

struct CommandHelp {
    const char* name;
    const char* synopsis;  // what follows "vond NAME"
    const char* summary;   // one line
    std::span<const OptionHelp> options;
};

std::span<const CommandHelp> commands();
std::span<const OptionHelp> global_options();

// The command of that name, or null.
const CommandHelp* find_command(std::string_view name);

// The option of a command (null: the global options) whose flags are exactly
// `flags`.  Every option the parser knows is in the table, so a miss is a
// programming error: it throws std::logic_error.
const OptionHelp& option_help(const CommandHelp* command, std::string_view flags);

// Help for one command, or for the whole tool when `command` is null.
std::string help_text(const CommandHelp* command);

}  // namespace vond::cli
