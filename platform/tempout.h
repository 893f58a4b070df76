// A new file written beside its final name and put in place only once it is
// complete, so that no reader ever meets it half-written: unnamed while it is
// written (O_TMPFILE) where the file system allows, else under a unique
// "vond.XXXXXX" name created exclusively and removed if the process is
// interrupted.  Included by cli/.
#pragma once

#include <memory>
#include <string>

#include "platform/interrupt.h"

namespace vond::platform {

enum class OutputKind { kMissing, kRegular, kDirectory, kOther };

// What an output's name leads to, symbolic links followed: kOther is a
// device, FIFO, socket or terminal, which is written in place, never
// replaced.  A name that can't be looked up counts as kMissing (creating it
// then tells why).
OutputKind output_kind(const char* path);

// Removes a file once its output is complete (never a directory).
// @return 0, or the errno value.
int remove_file(const char* path);

class TempOutput {
public:
    // Creates the file in the directory of `target` with mode 0666 less the
    // umask.  @return the file, or null with `err` set to the errno value.
    static std::unique_ptr<TempOutput> create_beside(const std::string& target, int& err);

    ~TempOutput();  // not committed: the file is closed and gone
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    int fd() const { return fd_; }

    // Syncs the file's data, gives it the target's name and syncs the
    // directory.  replace false: an existing target (even one that appeared
    // meanwhile) is kept and the result is EEXIST.  The descriptor is closed
    // either way.  @return 0, or the errno value of the step that failed (the
    // temporary file is then gone and the target as it was).
    int commit(bool replace);

private:
    TempOutput(int fd, int dir_fd, std::string dir, std::string target, std::string name);
    int link_as(const std::string& name);
    int put_in_place(bool replace);
    void named(std::string name);

    int fd_;
    int dir_fd_;
    std::string dir_;                            // the directory as the caller named it
    std::string target_;                         // the final name, within dir_fd_
    std::string name_;                           // the temporary name; empty while unnamed
    std::unique_ptr<RemoveOnInterrupt> guard_;   // for name_, while it exists
    bool done_ = false;
};

}  // namespace vond::platform
