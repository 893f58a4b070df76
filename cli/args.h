// The parsed command line, and what every command is given.  The command
// table (command_table.cpp) binds each option to its field here and names
// each command's handler below.
#pragma once

#include <string>
#include <vector>

#include "cli/console.h"

namespace vond::cli {

struct Args {
    std::string command;    // the name of the command's table entry

    // Global options.
    int jobs = 0;           // 0: the usable cores
    bool quiet = false;
    bool verbose = false;
    int progress = 0;       // 1 --progress, -1 --no-progress, 0 by the terminal
    std::string color = "auto";

    // Command options (each command reads its own).
    std::string output;     // compress, expand: -o OUT; recover: -o NEW
    bool to_stdout = false;  // -c
    bool force = false;     // -f
    bool remove_input = false;  // --rm
    bool keep = false;      // -k: keeping the input is the default; taken as gzip's habit
    bool dry_run = false;   // -n
    std::string directory;  // extract, recover: -d DIR
    bool overwrite = false;  // extract -o
    bool pipe = false;      // extract -p
    bool sync = false;      // extract --sync
    bool bare = false;      // list -1
    bool json = false;      // add, list, test, recover --json
    std::string as_name;    // add --as NAME
    bool short_names = false;  // add --short-names

    std::vector<std::string> operands;

    bool operator==(const Args&) const = default;
};

// Each command: what it was given and where it reports.  The exit status is
// the console's.
struct Run {
    const Args& args;
    Console& console;
    int workers;            // resolved -j
};

void cmd_compress(Run& run);
void cmd_expand(Run& run);
void cmd_add(Run& run);
void cmd_delete(Run& run);
void cmd_extract(Run& run);
void cmd_list(Run& run);
void cmd_test(Run& run);
void cmd_completion(Run& run);
void cmd_recover(Run& run);
void cmd_help(Run& run);

}  // namespace vond::cli
