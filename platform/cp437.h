// Code page 437, the character set of DOS file names, and UTF-8: the one
// mapping both ways, for whoever shows member names or takes them from
// people (the tool, the Python module).  Pure: no system call.
#pragma once

#include <string>
#include <string_view>

namespace vond::platform {

// Bytes of code page 437 as UTF-8: below 0x80 unchanged, above from the code
// page's table.
std::string utf8_from_cp437(std::string_view bytes);

// UTF-8 text as code page 437 bytes: ASCII unchanged, every other character
// that the code page holds as its byte.  @return false (out unspecified)
// when the text is not UTF-8 or holds a character the code page lacks.
bool cp437_from_utf8(std::string_view text, std::string& out);

}  // namespace vond::platform
