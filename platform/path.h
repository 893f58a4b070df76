// Paths as the system takes them: '/' and '\\' both separate components in
// every name it is given; paths it builds are joined with '/'.
#pragma once

#include <string>
#include <string_view>

namespace vond::platform {

struct PathParts {
    std::string dir;    // "." when the path has no separator, "/" when its only one is the first character
    std::string base;   // what follows the last separator ("" when the path ends with one)
};

// Splits at the last '/' or '\\'.
PathParts split_path(std::string_view path);

// `dir` and `name` joined with one '/'.
std::string join_path(std::string_view dir, std::string_view name);

// Follows symbolic links at the end of `path` (relative to dir_fd unless
// absolute) until a name that is not a link: an existing file or
// directory, or a name where nothing stands yet (a dangling link's target).
// Links in the directories on the way are left to the system.
// @return 0 with `target` set; -ELOOP after 40 links; -errno.
int resolve_links(int dir_fd, const std::string& path, std::string& target);

}  // namespace vond::platform
