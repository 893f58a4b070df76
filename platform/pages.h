// Advice to the kernel on how to back memory with pages.
#pragma once

#include <cstddef>

namespace vond::platform {

// Asks for huge pages (2 MiB) behind the whole huge pages that [p, p + n)
// holds: a large result written once then takes one page fault per 2 MiB
// instead of one per 4 KiB, which costs a fifth of an expansion's time in
// memory.  Advice only: where the system declines, nothing changes.
void prefer_huge_pages(void* p, std::size_t n);

}  // namespace vond::platform
