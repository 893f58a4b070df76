// Runs the built vond binary (or any program) in a directory of a test's
// choosing, with given standard input and environment, and hands back its
// exit status and both outputs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vond::test {

struct Ran {
    int code = -1;          // exit status; 128 + n when killed by signal n
    std::string out, err;
};

struct Spawn {
    std::vector<std::string> argv;
    std::string cwd;
    std::string input;                  // fed to standard input, a pipe
    std::vector<std::string> set_env;   // "NAME=value"
    std::vector<std::string> unset_env;
};

Ran run_process(const Spawn& spawn);

// Starts the program without waiting for it: standard input from
// /dev/null, standard output and error into /dev/null too.  @return its id.
pid_t start_process(const Spawn& spawn);
// Waits for it.  @return the exit status; 128 + n when killed by signal n;
// -1 when it is no child of ours.
int wait_process(pid_t pid);

// Spawn settings for vond ARGS in `cwd` (see vond()).
Spawn vond_spawn(const std::string& cwd, const std::vector<std::string>& args,
                 const std::vector<std::string>& set_env = {});

// vond ARGS in `cwd`; NO_COLOR is unset so that tests decide colour.
Ran vond(const std::string& cwd, const std::vector<std::string>& args, const std::string& input = "",
         const std::vector<std::string>& set_env = {});

// vond ARGS under a pseudo-terminal (script -qec): standard input, output
// and error are all the terminal, and `out` is everything it showed.
Ran vond_on_terminal(const std::string& cwd, const std::vector<std::string>& args,
                     const std::vector<std::string>& set_env = {});

// The path of the binary under test.
const char* vond_binary();

}  // namespace vond::test
