#include "platform/pages.h"

#include <sys/mman.h>

#include <cstdint>

#include "platform/sys.h"

namespace vond::platform {

void prefer_huge_pages(void* p, std::size_t n) {
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the first writes into advised memory keep every
    // other thread of the process waiting (measured: for 600 ms of a 620 ms
    // read of 16 MiB), which hides what that build is for: the threads.
    (void)p;
    (void)n;
#else
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
    if (end > begin) (void)sys::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace vond::platform
