// The library operations of the module over the core, each one call of
// library/vond.h with the module's options: members selected by the names
// people see (UTF-8, mapped to code page 437), written to disk under them,
// and every failure thrown (failures.h), never a partial result passed off
// as a whole one.  No interpreter here: the bindings release the GIL around
// these calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/vond.h"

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

// Every member of the library in library order (runs of all-zero headers,
// which are no members, left out).  Throws OsFailure when the library
// can't be opened or read, BadLibrary when it is none.
std::vector<MemberRecord> list_members(const std::string& lib);

// The stored bytes of a member name people give (UTF-8).  Throws NoMember
// when code page 437 can't hold it: no member can have that name.
std::string stored_name(const std::string& utf8);

// How the core is to select members by these stored names: exactly (their
// bytes, lower-cased) unless one of them has capitals, which only the
// case-insensitive selection reaches.
Match selection_for(const std::vector<std::string>& stored);

// Reads the member listed at `offset` with `size` bytes, selected by its
// stored name, into dst (size bytes).  Throws the member's failure, NoMember
// when it is gone, BadLibrary when another member stands there now.
void read_member(const std::string& lib, const std::string& stored, int64_t offset, int32_t size, uint8_t* dst);

// The first member that fails its test, by the name people see; nothing
// when the whole library passes.  Throws for what no member stands for:
// the library can't be read, a header cut short after the last member, a
// header of zeros.
std::optional<std::string> test_library(const std::string& lib, int workers);

// Extracts the members of these stored names (all of them: empty) into the
// directory `dir` under their UTF-8 names.  Without `overwrite`, anything
// standing at a name fails the call as Exists (the members before it are
// written).  Throws the first failure.
void extract_members(const std::string& lib, const std::vector<std::string>& stored, const std::string& dir,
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
