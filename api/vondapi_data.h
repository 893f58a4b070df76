// CompressData / ExpandData behind the C boundary: the engine run over the
// host's two callbacks, counting the bytes handed to the host's sink.
#pragma once

#include <cstdint>

#include "include/vondapi.h"

namespace vond {

// @return bytes delivered to put1, or -1 for any engine failure and when
//         the output would exceed max_out bytes (INT32_MAX: what the result
//         can count; tests lower it): put1 then got exactly max_out bytes.
int32_t compress_data(INPUTPROC get1, OUTPUTPROC put1, int32_t max_out = INT32_MAX);
int32_t expand_data(INPUTPROC get1, OUTPUTPROC put1, int32_t max_out = INT32_MAX);

}  // namespace vond
