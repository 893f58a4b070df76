// Code page 437, the character set of names on the old systems, and UTF-8,
// the one of names on this one: member names as people and the file system
// see them.  Bytes below 0x80 are the same in both.  Included by cli/,
// python/ and tests.
#pragma once

#include <string>
#include <string_view>

namespace vond::platform {

// Bytes of code page 437 as UTF-8: below 0x80 unchanged, above from the code
// page's table.
std::string utf8_from_cp437(std::string_view bytes);

// UTF-8 text as bytes of code page 437, the inverse of utf8_from_cp437.
// @return false, `out` undefined, when the text is not well-formed UTF-8 or
//         holds a character that the code page has no byte for.
bool cp437_from_utf8(std::string_view text, std::string& out);

}  // namespace vond::platform
