// The data functions: the host's callbacks wrapped as the engine's byte
// source and sink.  The routines and the counter belong to one call, so calls
// on different threads do not meet.  The engine runs are instantiated here
// over the host's routines, so that each byte costs one call of the host's
// own routine and no call of a wrapper in between.
#include "api/vondapi_data.h"

#include <algorithm>

#include "engine/comp_run.h"
#include "engine/decomp_run.h"

namespace vond {

namespace {

constexpr uint16_t kOutputStopped = 1;

// The host's unsigned 16-bit value read as signed: 0xFFFF is -1, the end, and
// 0x8000..0xFFFE the host's own errors.  0x0100..0x7FFF is no byte and no
// status: the run fails as on corrupt input, before the engine sees it.
struct HostSource {
    INPUTPROC get1;
    int16_t get() const {
        const auto v = static_cast<int16_t>(get1());
        return v > 0xFF ? kLzCorrupt : v;
    }
};

struct HostSink {
    OUTPUTPROC put1;
    OutputBudget count;         // bytes handed to put1 in this call
    uint16_t put(uint8_t c) {
        if (!count.take_one()) return kOutputStopped;
        return put1(c);
    }
};

}  // namespace

int32_t compress_data(INPUTPROC get1, OUTPUTPROC put1, int32_t max_out) {
    if (!get1 || !put1) return VOND_FAILED;
    HostSource source{get1};
    HostSink sink{put1, {std::max(max_out, 0)}};
    const int16_t st = lz_compress(8, source, sink, heap_memory());
    return st == kLzOk ? sink.count.used : VOND_FAILED;
}

int32_t expand_data(INPUTPROC get1, OUTPUTPROC put1, int32_t max_out) {
    if (!get1 || !put1) return VOND_FAILED;
    HostSource source{get1};
    HostSink sink{put1, {std::max(max_out, 0)}};
    const int16_t st = lz_decompress(source, sink, heap_memory());
    return st == kLzOk ? sink.count.used : VOND_FAILED;
}

}  // namespace vond
