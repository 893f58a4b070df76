// The dispatcher: one configuration of the library manager's core (the
// current directory, names as given and compared exactly, members replaced,
// one worker, no report, no error hook) and the table-of-contents block.
#include "api/vondapi_dispatch.h"

#include <cstring>
#include <string>
#include <vector>

#include "include/vondapi.h"
#include "library/vond.h"
#include "platform/globalmem.h"

namespace vond {

namespace {

constexpr int32_t kMaxListed = 32767;   // the count is a signed 16-bit result

std::vector<std::string> names_of(intptr_t lParam) {
    std::vector<std::string> names;
    const auto* const* list = reinterpret_cast<const char* const*>(lParam);
    for (; list && *list; ++list) names.emplace_back(*list);
    return names;
}

}  // namespace

int16_t TableOfContents(const char* pszLibName, VOND_HGLOBAL* hMem) {
    std::vector<tagModuleHeader> headers;
    // Reading stops at the first header past what the count can say.
    const int32_t n = lib_table_of_contents(pszLibName, headers, kMaxListed);
    if (n == VOND_ERR_CANT_OPEN || n == VOND_ERR_NOT_LIBRARY) return static_cast<int16_t>(n);
    if (n < 0) {
        if (hMem) *hMem = 0;
        return VOND_ERR_NO_MEMORY;
    }
    if (!hMem) return static_cast<int16_t>(n);
    // The size in 32 bits: 32767 headers need more than 16 bits can count.
    const VOND_HGLOBAL h = platform::global_alloc(
        platform::kGmemMoveable | platform::kGmemZeroInit | platform::kGmemDdeShare,
        static_cast<uint32_t>(n) * kModuleHeaderSize);
    *hMem = h;
    if (h == 0) return VOND_ERR_NO_MEMORY;
    auto* slot = static_cast<uint8_t*>(platform::global_lock(h));
    for (const tagModuleHeader& header : headers) {
        encode_module_header(header, slot);
        slot += kModuleHeaderSize;
    }
    platform::global_unlock(h);
    return static_cast<int16_t>(n);
}

int16_t vond_dispatch(uint16_t wFunction, const char* szLibName, intptr_t lParam) {
    const LibOptions options;   // the current directory, exact names, replace, silent
    switch (wFunction) {
        case VOND_ADD: return lib_add(szLibName, names_of(lParam), options).result;
        case VOND_EXTRACT: return lib_extract(szLibName, names_of(lParam), options).result;
        case VOND_DELETE: return lib_delete(szLibName, names_of(lParam), options).result;
        case VOND_TABLE_OF_CONTENTS:
            return TableOfContents(szLibName, reinterpret_cast<VOND_HGLOBAL*>(lParam));
        default: return 0;
    }
}

}  // namespace vond
