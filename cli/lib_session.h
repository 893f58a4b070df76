// One library operation as the tool runs it: the library manager's errors
// as messages and exit statuses, its member reports as progress, -v notes
// and dry-run lines.
#pragma once

#include <string>
#include <vector>

#include "cli/args.h"
#include "library/vond.h"

namespace vond::cli {

enum class LibCommand { kAdd, kDelete, kExtract, kTest };

class LibSession {
public:
    // `names`: what the command line selects (patterns, member names), told
    // apart from the members' own names in the core's reports.
    LibSession(Run& run, LibCommand command, std::string lib, std::vector<std::string> names = {});

    // Options for the core: selection by DOS patterns, the worker count, the
    // dry run, and the hook and report callback of this session.
    LibOptions options();

    // Reports the operation's result when no message already told of it.
    void finish(const LibResult& r);

    // Warns for each pattern that selected no reported member (extraction
    // and test: the core tells which members it saw, not which pattern).
    void warn_unmatched(const std::vector<std::string>& patterns);

    // Total bytes expected, for the progress line (-1: unknown).
    void set_total(int64_t total) { total_ = total; }

    struct Seen {
        std::string name;
        int32_t size;
        Outcome outcome;
    };
    const std::vector<Seen>& seen() const { return seen_; }

private:
    void on_error(int errnum, const char* message, const char* name);
    void on_report(const MemberReport& r);

    Run& run_;
    LibCommand command_;
    std::string lib_;
    std::vector<std::string> names_;
    std::vector<std::string> dropped_;   // names of the command line the core refused
    bool messages_ = false;     // an error or warning was printed
    int64_t done_ = 0, total_ = -1;
    std::vector<Seen> seen_;
};

// Adds "*" when no pattern was given: every member.
std::vector<std::string> patterns_or_all(const std::vector<std::string>& operands, std::size_t from);

}  // namespace vond::cli
