// The data functions: the host's callbacks wrapped as the engine's byte
// source and sink.  The routines and the counter belong to one call, so calls
// on different threads do not meet.
#include "api/vondapi_data.h"

#include <algorithm>

#include "engine/comp.h"
#include "engine/decomp.h"

namespace vond {

namespace {

constexpr uint16_t kOutputStopped = 1;

struct HostStreams {
    INPUTPROC get1;
    OUTPUTPROC put1;
    OutputBudget count;         // bytes handed to put1 in this call
};

// The host's unsigned 16-bit value read as signed: 0xFFFF is -1, the end, and
// 0x8000..0xFFFE the host's own errors.  0x0100..0x7FFF is no byte and no
// status: the run fails as on corrupt input, before the engine sees it.
int16_t get_user_byte(void* ctx) {
    const auto v = static_cast<int16_t>(static_cast<HostStreams*>(ctx)->get1());
    return v > 0xFF ? kLzCorrupt : v;
}

uint16_t put_user_byte(void* ctx, uint16_t c) {
    auto* host = static_cast<HostStreams*>(ctx);
    if (!host->count.take_one()) return kOutputStopped;
    return host->put1(c);
}

}  // namespace

int32_t compress_data(INPUTPROC get1, OUTPUTPROC put1, int32_t max_out) {
    if (!get1 || !put1) return VOND_FAILED;
    HostStreams host{get1, put1, {std::max(max_out, 0)}};
    const int16_t st = LZCompress(8, {get_user_byte, &host}, {put_user_byte, &host});
    return st == kLzOk ? host.count.used : VOND_FAILED;
}

int32_t expand_data(INPUTPROC get1, OUTPUTPROC put1, int32_t max_out) {
    if (!get1 || !put1) return VOND_FAILED;
    HostStreams host{get1, put1, {std::max(max_out, 0)}};
    const int16_t st = LZDecompress({get_user_byte, &host}, {put_user_byte, &host});
    return st == kLzOk ? host.count.used : VOND_FAILED;
}

}  // namespace vond
