// A copy of a stream in an anonymous file in memory, so that a stream (a
// pipe on standard input) can be handed on by name to a reader that takes
// regular files only.  Included by cli/.
#pragma once

#include <string>

namespace vond::platform {

// Reads `fd` to its end into a new anonymous regular file (memfd), at most
// `limit` bytes.  @return the new file's descriptor, positioned at its start,
// or -1 (a read failed, the stream held more than `limit`, or no memory
// file could be made).
int memory_file_from(int fd, long long limit);

// A name under which this process opens the file of `fd` afresh.
std::string descriptor_path(int fd);

}  // namespace vond::platform
