// One library operation as the tool runs it: the library manager's errors
// as messages and exit statuses (their causes, not guesses), its member
// reports as progress, -v notes and dry-run lines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "library/vond.h"

namespace vond::cli {

enum class LibCommand { kAdd, kDelete, kExtract, kTest, kList, kRecover };

class LibSession {
public:
    LibSession(Run& run, LibCommand command, std::string lib);

    // Options for the core: selection by DOS patterns, the worker count, the
    // dry run, no library left behind by a failed command, and the hook and
    // report callback of this session.
    LibOptions options();

    // What the session says for the output of an extraction: the target
    // directory, or "standard output".
    void set_output_name(std::string name) { output_name_ = std::move(name); }

    // Called for each member report after the session has counted it (the
    // listing and the test print from it).
    void on_member(std::function<void(const MemberReport&)> fn) { on_member_ = std::move(fn); }

    // Reports the operation's result when no message already told of it.
    void finish(const LibResult& r);

    // Total bytes expected, for the progress line (-1: unknown).
    void set_total(int64_t total) { total_ = total; }

    int damaged() const { return damaged_; }

private:
    void on_error(const LibErrorInfo& e);
    void on_report(const MemberReport& r);

    Run& run_;
    LibCommand command_;
    std::string lib_;
    std::string output_name_ = "standard output";
    bool messages_ = false;     // an error or warning was printed
    int damaged_ = 0;           // errors found in the library's bytes
    int64_t done_ = 0, total_ = -1;
    std::function<void(const MemberReport&)> on_member_;
};

// The cause of an error as the tool words it: the system's reason, what the
// library's bytes showed, or the old message.
std::string cause_text(const LibErrorInfo& e);

// Adds "*" when no pattern was given: every member.
std::vector<std::string> patterns_or_all(const std::vector<std::string>& operands, std::size_t from);

}  // namespace vond::cli
