// The one owner of every output file: a member written out of a library,
// the new library of an update, the tool's compressed and expanded files.
// It decides nothing about policy (callers decide what may be replaced) and
// owns everything about the file: where it is made, that it is removed
// again on every way out (an error, a destructor, a signal once the tool
// installed its handler) until the one commit point, the mode it gets, and
// how its name appears.  Included by library/, cli/ and tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/file.h"
#include "platform/interrupt.h"

namespace vond::platform {

enum class Place {
    kFresh,     // created exclusively under its own name: nothing stood there
    kBeside,    // made beside its name and put in place at commit
    kInPlace,   // the FIFO or device at its name takes the bytes as they come
};

enum class Replace { kNo, kYes };

class Output {
public:
    Output() = default;
    Output(Output&&) noexcept = default;
    Output& operator=(Output&&) noexcept;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { discard(); }

    // A new regular file for `name` (one component) in dir_fd, which must
    // stay open until the output is committed or gone.  kFresh: created
    // exclusively under `name` with `mode` (-EEXIST when anything has the
    // name).  kBeside: unnamed where the file system allows, else under a
    // new "vond.*" name, with mode 0600 until commit gives it `mode`.
    // @return 0 or -errno; `out` then holds the file.
    static int create(int dir_fd, std::string_view name, Place place, uint32_t mode, Output& out);

    // The same for a path ("dir/name"), whose directory the output opens
    // and keeps.
    static int create_at_path(const std::string& path, Place place, uint32_t mode, Output& out);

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
    // @return false for any other place: a file made under its name keeps it.
    bool rename_to(std::string_view name);

    // The one commit point.  kBeside: the file is synced first (durable),
    // gets its mode (and owner), and takes its name: with Replace::kYes by
    // a rename over whatever has it, with kNo only if nothing has it
    // (-EEXIST otherwise, and what has the name is left as it was); then
    // the directory is synced (durable).  kFresh: the file stays.  kInPlace:
    // nothing moves.  The descriptor is closed either way.
    // @return 0; -errno of the step that failed, the file then gone and the
    //         name as it was, unless placed() tells that only the closing
    //         directory sync failed.
    int commit(Replace replace, bool durable);
    bool placed() const { return placed_; }

    // Closes and removes what was made (a FIFO or device is only closed).
    void discard();

    // Test switch: false makes every kBeside file named from creation, as
    // on a file system without unnamed files.  Process-wide.
    static void allow_unnamed(bool allowed);

private:
    int make(Place place, uint32_t mode);
    int name_beside();
    int finish_beside(Replace replace, bool durable);

    Fd own_dir_;            // create_at_path: the directory, owned
    int dir_fd_ = -1;
    Fd fd_;
    std::string name_;      // the final name
    std::string temp_;      // kBeside: the file's own name while it has one
    Place place_ = Place::kFresh;
    uint32_t mode_ = 0;
    bool chown_ = false;
    uint32_t uid_ = 0, gid_ = 0;
    bool placed_ = false;
    Registration guard_;    // the name the file has now, until commit
};

}  // namespace vond::platform
