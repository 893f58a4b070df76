// Vond, the library dispatcher, and its table of contents, behind the C
// boundary.
#pragma once

#include <cstdint>

#include "include/vondapi.h"

namespace vond {

// Results as Vond in include/vondapi.h.
int16_t vond_dispatch(uint16_t wFunction, const char* szLibName, intptr_t lParam);

// The member count, with the headers in a global-memory block whose handle
// is stored through hMem when hMem is not null.
// @return the count; -4 can't be opened; -6 not a library; -9 no block
//         (0 stored through hMem), or more than 32767 members.
int16_t TableOfContents(const char* pszLibName, VOND_HGLOBAL* hMem);

}  // namespace vond
