// One library operation as the tool runs it: the library manager's errors
// as messages and exit statuses (their causes, not guesses), its member
// reports as progress, -v notes and dry-run lines.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/progress.h"
#include "library/vond.h"
#include "platform/fd.h"

namespace vond::cli {

enum class LibCommand { kAdd, kDelete, kExtract, kTest, kList, kRecover };

class LibSession {
public:
    LibSession(Run& run, LibCommand command, std::string lib);

    // What standard input stands for in the operands: "-" as the library,
    // "@-" as a list of names.  It can't be read by name as it stands (a
    // pipe), so it is read once into a file in memory, and the operand
    // names that.  So is a library named by a pipe or a device
    // (/dev/stdin, /dev/fd/N).  @return false when it could not be read
    // (reported).
    bool take_stdin(std::vector<std::string>& operands, bool library_first);

    // The patterns among the operands from `from` on, or "*" when there is
    // none: every member, and an empty library is then no failed match.
    std::vector<std::string> patterns(const std::vector<std::string>& operands, std::size_t from);

    // The library's name in messages ("standard input" for "-").
    const std::string& library() const { return lib_; }

    // Options for the core: selection by DOS patterns, the worker count, the
    // dry run, a command whole or nothing, and the hook,
    // report callback and progress counter of this session (its progress
    // line is drawn from here until finish).
    LibOptions options();
    // The hook that tells the core's errors in the session's words, alone:
    // for an operation that takes no other option of the session's.
    LibErrorHook error_hook() {
        return [this](const LibErrorInfo& e) { on_error(e); };
    }

    // What the session says for the output of an extraction: the target
    // directory, or "standard output".
    void set_output_name(std::string name) { output_name_ = std::move(name); }

    // Called for each member report after the session has counted it (the
    // listing and the test print from it).
    void on_member(std::function<void(const MemberReport&)> fn) { on_member_ = std::move(fn); }

    // Reports the operation's result when no message already told of it.
    void finish(const LibResult& r);

    int damaged() const { return damaged_; }
    // What the last error about the library as a whole said ("" for none):
    // damage after its last member, a read that failed.
    const std::string& library_problem() const { return library_problem_; }

private:
    // What an error of the core is to the tool: an error (the command
    // fails, and so its update) or a warning, its exit status and words.
    struct Judgement {
        bool error;
        Exit status;
        std::string cause;
    };
    Judgement judge(const LibErrorInfo& e) const;
    void on_error(const LibErrorInfo& e);
    void on_report(const MemberReport& r);
    void say_dry_run() const;

    Run& run_;
    LibCommand command_;
    std::string lib_;
    std::string output_name_ = "standard output";
    platform::Fd stdin_copy_;
    platform::Fd named_copy_;   // a library named by a pipe or a device, read into memory
    bool messages_ = false;     // an error or warning was printed
    int damaged_ = 0;           // errors found in the library's bytes
    std::string library_problem_;
    bool every_member_ = false; // no pattern was given: "*" stands for them
    LibProgress progress_;      // the core's count of bytes, drawn by ticker_
    std::optional<ProgressTicker> ticker_;
    std::mutex name_mutex_;
    std::string last_name_;     // the member last reported, for the progress line
    std::function<void(const MemberReport&)> on_member_;
    int would_[8] = {};         // a dry run: the members of each outcome
};

// The cause of an error as the tool words it: the system's reason, what the
// library's bytes showed, or the old message.
std::string cause_text(const LibErrorInfo& e);

// Whether a library operand names something that can be read only once,
// from its start: standard input ("-"), a pipe, a socket or a device.
bool read_once(const std::string& operand);

// Reads such an operand (a library at most as large as one can be) into a
// file in memory.  @return its descriptor, at its start; or -errno.
int copy_once_read(const std::string& operand);

}  // namespace vond::cli
