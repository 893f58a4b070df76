// DOS names and the wildcard search of a directory: DOS matching without
// regard to letter case, regular files only, results sorted.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vond::platform {

// The longest name a search hands out as one that fits, with its zero: a
// member name of 12 characters of code page 437 takes up to 3 bytes each
// in UTF-8.
inline constexpr std::size_t kMaxFoundName = 12 * 3 + 1;

// True for a plain 8.3 name: 1 to 8 characters, optionally a dot and 1 to 3
// more (at most 12 in all); no '/', '\\', ':', control character (below
// 0x20 or 0x7F) or second dot.  Letter case is not looked at.
bool is_dos_name(const char* name);

// DOS wildcard matching, case-insensitive: '*' any run, '?' one character.
// A pattern that ends in ".*" also matches the name without that part, so
// "a.*" matches "a" and "*.*" matches every name.
bool dos_match(const char* pattern, const char* name);

// True when the text holds '*' or '?'.
bool has_wildcards(const char* text);

struct DirSearch {
    std::vector<std::string> names;  // matches, sorted by their lower-cased names
    std::vector<std::string> skipped;  // matches that `fits` refused (sorted too)
    int error = 0;      // the directory is there but could not be read (-errno: no
                        // permission, no memory, no descriptor); else 0
};

// How a name is matched: `form` gives the text the pattern is matched
// against (false: the name's own bytes).  Names in UTF-8 are matched as the
// code page 437 names they stand for, so that '?' is one character.
using MatchForm = std::function<bool(const char* name, std::string& form)>;

// Searches the directory `dir` (relative to dir_fd unless absolute) for
// entries whose names match `pattern`.  Only regular files count (a
// symbolic link counts as what it points to); names beginning with '.' are
// hidden and never found.  A match whose name `fits` refuses goes to
// `skipped`.  A directory that can't be read gives no match (and `error`
// when it is there).
DirSearch dir_search(int dir_fd, const std::string& dir, const char* pattern,
                     const std::function<bool(const char*)>& fits = is_dos_name, const MatchForm& form = {});

}  // namespace vond::platform
