// What went wrong in a call of the core, kept while the call runs (without
// the interpreter: hooks may run with the GIL released) and turned into one
// Python exception afterwards.  The module's one home of that choice.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/file_run.h"
#include "library/vond.h"

namespace vond::py {

// The exceptions the bindings throw; module.cpp translates each into its
// Python class.  Names are kept as they came: `fs_name` for a path on disk
// (decoded as the file system's names are), else a member name already in
// UTF-8.
struct OsFailure : std::runtime_error {
    OsFailure(int err, std::string subject, bool fs)
        : std::runtime_error("os"), code(err), name(std::move(subject)), fs_name(fs) {}
    int code;               // a negative code of platform/file.h
    std::string name;       // "" for none
    bool fs_name;
};
struct BadLibrary : std::runtime_error { using std::runtime_error::runtime_error; };
struct BadData : std::runtime_error { using std::runtime_error::runtime_error; };
struct Limit : std::runtime_error { using std::runtime_error::runtime_error; };
struct NoMember : std::runtime_error { using std::runtime_error::runtime_error; };   // KeyError
struct BadName : std::runtime_error { using std::runtime_error::runtime_error; };    // ValueError
struct Exists : std::runtime_error {                                                 // FileExistsError
    explicit Exists(std::string n) : std::runtime_error("exists"), name(std::move(n)) {}
    std::string name;
};

// One error of the core's hook, its strings copied.
struct Failure {
    int number = 0;
    std::string name;       // as the core gave it: a path, or a member's stored bytes
    Subject subject = Subject::kNone;
    int error = 0;
    Verdict verdict = Verdict::kGood;
};

// The errors of one call, in the order they arose.
struct Failures {
    std::vector<Failure> list;
    // A hook that keeps every error; `this` must outlive the call.
    LibErrorHook hook();
};

// Member names as people see them: code page 437 shown in UTF-8.
std::string shown_name(const std::string& stored);

// Whether an error of the core makes the call raise: every one but a notice
// (a file that changed while it was read, added as read) and the library
// left out of its own update.  A call that raises has changed no library.
bool raises(int number, int error);

// Throws the exception that the first error that tells something stands for
// (a system cause, damage, a name that selects nothing...).  `lib` names the
// library in errors about it.  Returns when there is none.
void throw_first(const Failures& failures, const std::string& lib, bool adding);

// throw_first, then a generic failure when the call failed all the same:
// a failed call never passes for a good one.
void throw_if_failed(const Failures& failures, const std::string& lib, bool failed, const char* what,
                     bool adding = false);

// Throws the exception a file run's outcome stands for, unless its output is
// whole (bytes after the code stream are ignored, as in memory).  `input`
// and `output` name the files ("" for a pipe, named by nobody).
void throw_unless_whole(const FileOutcome& o, FileWay way, const std::string& input, const std::string& output);

}  // namespace vond::py
