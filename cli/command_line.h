// The command line parsed by walking the command table; the parser it
// builds stays inside.
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

#include "cli/args.h"
#include "cli/command_table.h"

namespace vond::cli {

struct Parsed {
    const Command* command;  // the entry to run; null when there is nothing to run
    int status;              // without a command: the exit status (0 after help or version, else usage)
};

// Parses argv (argv[0] the program) into `args`.  Help and the version go
// to `out`; a usage error goes to `err` as "vond: error: ..." and a pointer
// to --help.
Parsed parse_command_line(std::span<const char* const> argv, std::string_view version, Args& args,
                          std::ostream& out, std::ostream& err);

}  // namespace vond::cli
