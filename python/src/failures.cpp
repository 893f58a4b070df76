// The choice of the one exception a failed call raises.
#include "python/src/failures.h"

#include <cerrno>
#include <new>

#include "platform/cp437.h"
#include "platform/file.h"

namespace vond::py {

// Turns what the core reported during a call into a single C++ exception. While the call runs, the
// hook copies each error into a list; afterwards throw_first walks that list in order and throws
// for the first entry that explains something. throw_if_failed adds a generic error for a failed
// call that explained nothing. File runs need no list: throw_unless_whole works from the outcome
// alone.
LibErrorHook Failures::hook() {
    return [this](const LibErrorInfo& e) {
        list.push_back({e.number, e.name ? e.name : "", e.subject, e.error, e.verdict});
    };
}

std::string shown_name(const std::string& stored) { return platform::utf8_from_cp437(stored); }

namespace {

// Members and the names given for them are shown in UTF-8; paths stay the
// file system's.
bool names_a_path(Subject s) {
    return s == Subject::kLibrary || s == Subject::kFile || s == Subject::kListFile || s == Subject::kOutput;
}

std::string subject_name(const Failure& f, const std::string& lib) {
    // An error about the library may come without a name; the caller's path then stands in for it.
    if (f.subject == Subject::kLibrary && f.name.empty()) return lib;
    return names_a_path(f.subject) ? f.name : shown_name(f.name);
}

}  // namespace

bool raises(int number, int error) { return number != kWarnChanged && error != platform::kErrIsTheLibrary; }

void throw_first(const Failures& failures, const std::string& lib, bool adding) {
    for (const Failure& f : failures.list) {
        if (!raises(f.number, f.error)) continue;
        const std::string name = subject_name(f, lib);
        // These explain a skipped name: the name is at fault, no call.
        if (f.error != 0 && f.error != platform::kErrNotDosName && f.error != platform::kErrNotCodePage) {
            // Only for a file does this code mean a member too large; for other subjects it stays
            // a system error.
            if (f.error == -EFBIG && f.subject == Subject::kFile)
                throw Limit(name + ": larger than a member can be (2 GiB)");
            throw OsFailure(f.error, name, names_a_path(f.subject));
        }
        if (f.verdict != Verdict::kGood) {
            // With kCutHeader the library is named instead of the member.
            const std::string where = f.verdict == Verdict::kCutHeader ? lib : name;
            throw BadLibrary(where + ": " + verdict_text(f.verdict));
        }
        switch (f.number) {
            case kErrInvalidLib: throw BadLibrary(lib + ": not a library");
            case kErrNoMatch:
                // When adding, the names given are files on disk, so one that matches nothing is a
                // missing file and not a missing member.
                if (adding) throw OsFailure(-ENOENT, f.name, true);
                throw NoMember(name);
            case kErrSkipped:
                throw BadName(name + ": can't be a member name (8.3: 1 to 8 characters, a dot, 1 to 3, in code page 437)");
            case kErrDuplicate: throw BadName(name + ": named twice");
            case kErrNoMemory: throw std::bad_alloc();
            case kErrNoFiles: throw BadName("no files named");
            default: break;         // kErrFatal follows the error that caused it
        }
    }
}

void throw_if_failed(const Failures& failures, const std::string& lib, bool failed, const char* what, bool adding) {
    // Runs even when `failed` is false, so a recorded error that raises is not lost behind a good
    // result.
    throw_first(failures, lib, adding);
    if (failed) throw std::runtime_error(lib + ": " + what + " failed");
}

void throw_unless_whole(const FileOutcome& o, FileWay way, const std::string& input, const std::string& output) {
    // Damage and limits name the input, or the output that a pipe feeds.
    const std::string& subject = input.empty() ? output : input;
    // With neither side named, the text stands alone, without a stray colon before it.
    const auto named = [&subject](const char* text) {
        return subject.empty() ? std::string(text) : subject + ": " + text;
    };
    switch (o.cause) {
        case FileCause::kDone:
        case FileCause::kTrailing: return;
        // The outcome holds a positive errno while OsFailure takes negative codes, hence the sign.
        // The flag says whether there is a path to show.
        case FileCause::kReadError: throw OsFailure(-o.error, input, !input.empty());
        case FileCause::kWriteError: throw OsFailure(-o.error, output, !output.empty());
        case FileCause::kChanged: throw OsFailure(platform::kErrChangedWhileRead, input, !input.empty());
        case FileCause::kNoMemory: throw std::bad_alloc();
        case FileCause::kTooLarge: throw Limit(named(outcome_text(way, o)));
        case FileCause::kNoSignature:
        case FileCause::kCorrupt: throw BadData(named(outcome_text(way, o)));
    }
}

}  // namespace vond::py
