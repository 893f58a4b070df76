// The library operations of the module over the core, each one call of
// library/vond.h with the module's options: members selected by the names
// people see (UTF-8, mapped to code page 437), written to disk under them,
// and every failure thrown (failures.h), never a partial result passed off
// as a whole one.  No interpreter here: the bindings release the GIL around
// these calls.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "library/vond.h"
#include "platform/fd.h"

namespace vond::py {

// One member as the listing walk sees it.
struct MemberRecord {
    std::string stored;     // the name's bytes as stored (up to 13)
    int32_t size = 0;
    int32_t packed = 0;
    char method = kPackCompressed;
    uint16_t date = 0, time = 0;
    int64_t offset = 0;     // of its header
    Verdict verdict = Verdict::kGood;
};

// The stored bytes of a member name people give (UTF-8).  Throws NoMember
// when code page 437 can't hold it: no member can have that name.
std::string stored_name(const std::string& utf8);

// How the core is to select members by these stored names: exactly (their
// bytes, lower-cased) unless one of them has capitals, which only the
// case-insensitive selection reaches.
Match selection_for(const std::vector<std::string>& stored);

// A library held open from its opening to its close: every call reads the
// library as it was when opened, whatever an update has put at its name
// since (updates replace a library by rename, so the file held stays as it
// was).  Its members are read by the offsets of its listing, never by a
// walk over the members before them.  Calls may come from several threads
// at once: each read takes a descriptor of its own from a small pool.
class HeldLibrary {
public:
    // Opens the library at `path`.  Throws OsFailure when it can't be
    // opened, BadLibrary when it is none.
    explicit HeldLibrary(const std::string& path);

    const std::string& path() const { return path_; }
    // The library's descriptor (-1 once closed: calls then throw).
    int fd() const { return fd_.get(); }
    int64_t size() const { return size_; }

    // Every member in library order (runs of all-zero headers, which are no
    // members, left out).  Throws OsFailure when the library can't be read.
    std::vector<MemberRecord> list() const;

    // Reads the member listed at `offset` with `size` bytes into dst (size
    // bytes).  Throws the member's failure (BadLibrary for damage).
    void read(int64_t offset, int32_t size, uint8_t* dst) const;

    // A descriptor of the library with a position of its own, for a stream
    // that reads on another thread.  Throws OsFailure.
    platform::Fd descriptor() const;

    // Closes the library; later calls throw BadName (a ValueError).
    void close();
    // Throws BadName once closed.
    void check_open() const;

private:
    platform::Fd take() const;
    void give_back(platform::Fd fd) const;

    std::string path_;
    platform::Fd fd_;
    int64_t size_ = 0;
    mutable std::mutex mutex_;
    mutable std::vector<platform::Fd> spare_;
};

// The first member that fails its test, by the name people see; nothing
// when the whole library passes.  Throws for what no member stands for:
// the library can't be read, a header cut short after the last member, a
// header of zeros.
std::optional<std::string> test_library(const HeldLibrary& lib, int workers);

// Extracts the members of these stored names (all of them: empty) into the
// directory `dir` under their UTF-8 names.  Without `overwrite`, anything
// standing at a name fails the call as Exists (the members before it are
// written).  Throws the first failure.
void extract_members(const HeldLibrary& lib, const std::vector<std::string>& stored, const std::string& dir,
                     bool overwrite, int workers);

// Adds files as the tool does (names, DOS wildcards, @lists), after a
// gathering alone has found every name good, so that a bad name changes
// nothing.  A file's UTF-8 name is stored in code page 437; one that the
// code page can't hold is a bad name.  A library that did not exist and whose first update fails is
// removed again.
void add_files(const std::string& lib, const std::vector<std::string>& args, int workers);

// Deletes the members of these stored names.
void delete_members(const std::string& lib, const std::vector<std::string>& stored);

}  // namespace vond::py
