// Reading a text file by line as DOS text mode reads it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vond::platform {

// The longest path a line may hold; a longer line is one name refused whole.
inline constexpr std::size_t kMaxPathLength = 4096;

struct TextLine {
    std::string text;       // without its line feed (and a CR right before it)
    bool too_long = false;  // the line held more than kMaxPathLength bytes; text is empty
};

// Reads the regular file `path` (relative to dir_fd unless absolute) line by
// line in DOS text mode: a CR right before a LF is dropped, a 0x1A byte ends
// the file, the last line needs no LF.  Opening never waits (a FIFO or a
// device is refused).  @return 0, or the error code of platform/file.h when
// the file can't be opened or read (the lines read so far stay in `lines`).
int read_text_lines(int dir_fd, const char* path, std::vector<TextLine>& lines);

}  // namespace vond::platform
