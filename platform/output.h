// The one owner of every output file: a member written out of a library,
// the new library of an update, the tool's compressed and expanded files.
// It decides nothing about policy (callers decide what may be replaced) and
// owns everything about the file: where it is made, that it is removed
// again on every way out (an error, a destructor, a signal once the tool
// installed its handler) until the one commit point, the mode it gets, and
// how its name appears: a regular file gets its name only once it is whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/file.h"
#include "platform/interrupt.h"

namespace vond::platform {

// Where an output's bytes go: a regular file made beside its name (unnamed
// where the file system allows, else under a "vond.*" name of its own) that
// takes the name only at commit, or the FIFO or device at its name.
enum class Place {
    kBeside,
    kInPlace,
};

enum class Replace { kNo, kYes };

// What a caller lets happen to whatever stands at an output's name.
struct OutputPolicy {
    bool replace = false;       // a regular file or a symbolic link there is replaced at commit
    bool in_place = false;      // a FIFO or a device there takes the bytes as they come
    bool follow_links = false;  // a link that leads to a FIFO or a device is written through,
                                // one that leads to a directory refused
                                // (/dev/stdout); any other link is a name like a file's
};

// The one decision at an output's name, taken before anything is made.
struct OutputDecision {
    enum What {
        kFresh,     // nothing has the name: made beside, named at commit only if still free
        kBeside,    // a file or a link has it: made beside, renamed over it at commit
        kInPlace,   // the FIFO or device `at` (through a link: through_link) is written
        kTaken,     // something has the name and the policy lets nothing be done to it
        kRefuse,    // the name can't be written: `error` says why
    } what = kFresh;
    int error = 0;
    FileInfo at;                // what stands at the name (through the link when written through it)
    bool through_link = false;

    Replace replace() const { return what == kBeside ? Replace::kYes : Replace::kNo; }
};

// Looks at what stands at `path` (relative to dir_fd) and decides.  A
// directory is refused (-EISDIR), a socket too (kErrNotRegular), unless the
// policy lets nothing that stands there be written at all: then whatever
// has the name is kTaken.  A name that can't be looked at is refused with
// the error of the look.
OutputDecision decide_output(int dir_fd, const char* path, const OutputPolicy& policy);

class Output {
public:
    Output() = default;
    Output(Output&&) noexcept = default;
    Output& operator=(Output&&) noexcept;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { discard(); }

    // A new regular file beside `name` (one component) in dir_fd, which
    // must stay open until the output is committed or gone: unnamed where
    // the file system allows, else under a new "vond.*" name, with mode 0600
    // until commit gives it `mode` (an unnamed file, which no name reaches,
    // is made with `mode` when the umask leaves it whole).  Nothing has
    // `name` before the commit.
    // @return 0 or -errno; `out` then holds the file.
    static int create(int dir_fd, std::string_view name, uint32_t mode, Output& out);

    // The same for a path ("dir/name"), whose directory the output opens
    // and keeps.
    static int create_at_path(const std::string& path, uint32_t mode, Output& out);

    // What `decided` says for `path` (relative to dir_fd): a file beside
    // (kFresh, kBeside), or the FIFO or device in place.
    // @return as create and open_in_place; -EEXIST for kTaken; the
    //         decision's error for kRefuse.
    static int open_decided(int dir_fd, const std::string& path, const OutputDecision& decided, uint32_t mode,
                            Output& out);

    // The FIFO or device that `decided` (what was found at the name) says
    // stands there, opened for writing: see open_in_place.
    static int open_in_place(int dir_fd, std::string_view name, const FileInfo& decided, bool through_link,
                             Output& out);
    static int open_in_place_at_path(const std::string& path, const FileInfo& decided, bool through_link,
                                     Output& out);

    int fd() const { return fd_.get(); }
    Place place() const { return place_; }
    explicit operator bool() const { return static_cast<bool>(fd_); }

    // kBeside: the owner and group the file gets at commit (best effort:
    // a refusal leaves them as they were made).
    void keep_owner(uint32_t uid, uint32_t gid);

    // kBeside, before commit: the name (one component, in the same
    // directory) that the file takes at commit in place of the one it was
    // made for, when that is known only once the file is written.
    // @return false in place: a FIFO or a device keeps its name.
    bool rename_to(std::string_view name);

    // The one commit point.  kBeside: the file is synced first (durable),
    // gets its mode (and owner), and takes its name: with Replace::kYes by
    // a rename over whatever has it, with kNo only if nothing has it; then
    // the directory is synced (durable).  kInPlace: nothing moves, the
    // descriptor is closed.
    // @return 0; -EEXIST (Replace::kNo, the name taken): the file is kept,
    //         unnamed, for another name or another decision; -errno of
    //         the step that failed otherwise, the file then gone and the
    //         name as it was, unless placed() tells that only the closing
    //         directory sync failed.
    int commit(Replace replace, bool durable);
    bool placed() const { return placed_; }

    // Closes and removes what was made (a FIFO or device is only closed).
    void discard();

    // Test switch: false makes every file named from creation, as on a
    // file system without unnamed files.  Process-wide.
    static void allow_unnamed(bool allowed);

private:
    int make(uint32_t mode);
    int name_beside();
    int link_unnamed();
    int finish_beside(Replace replace, bool durable);

    Fd own_dir_;            // create_at_path: the directory, owned
    int dir_fd_ = -1;
    Fd fd_;
    std::string name_;      // the final name
    std::string temp_;      // kBeside: the file's own name while it has one
    Place place_ = Place::kBeside;
    uint32_t mode_ = 0;
    bool mode_given_ = false;   // an unnamed file made with its mode
    bool chown_ = false;
    uint32_t uid_ = 0, gid_ = 0;
    bool placed_ = false;
    Registration guard_;    // the name the file has now, until commit
};

}  // namespace vond::platform
