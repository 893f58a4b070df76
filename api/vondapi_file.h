// CompressFile / ExpandFile behind the C boundary.
#pragma once

#include <cstdint>

namespace vond {

// Results as CompressFile / ExpandFile in include/vondapi.h.
int32_t compress_file(const char* input, const char* output);
int32_t expand_file(const char* input, const char* output);

}  // namespace vond
