// CompressData / ExpandData behind the C boundary: the engine run over the
// host's two callbacks, counting the bytes handed to the host's sink.
#pragma once

#include <cstdint>

#include "include/vondapi.h"

namespace vond {

// @return bytes delivered to put1, or -1 for any engine failure.
int32_t compress_data(INPUTPROC get1, OUTPUTPROC put1);
int32_t expand_data(INPUTPROC get1, OUTPUTPROC put1);

}  // namespace vond
