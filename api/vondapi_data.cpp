// The data functions: the host's callbacks wrapped as the engine's byte
// source and sink.  The routines and the counter belong to one call, so calls
// on different threads do not meet.
#include "api/vondapi_data.h"

#include "engine/comp.h"
#include "engine/decomp.h"

namespace vond {

namespace {

struct HostStreams {
    INPUTPROC get1;
    OUTPUTPROC put1;
    int32_t bytes_written = 0;  // bytes handed to put1 in this call
};

// The host's unsigned 16-bit value read as signed: 0xFFFF is -1, the end.
int16_t get_user_byte(void* ctx) {
    return static_cast<int16_t>(static_cast<HostStreams*>(ctx)->get1());
}

uint16_t put_user_byte(void* ctx, uint16_t c) {
    auto* host = static_cast<HostStreams*>(ctx);
    ++host->bytes_written;
    return host->put1(c);
}

}  // namespace

int32_t compress_data(INPUTPROC get1, OUTPUTPROC put1) {
    if (!get1 || !put1) return VOND_FAILED;
    HostStreams host{get1, put1};
    const int16_t st = LZCompress(8, {get_user_byte, &host}, {put_user_byte, &host});
    return st == kLzOk ? host.bytes_written : VOND_FAILED;
}

int32_t expand_data(INPUTPROC get1, OUTPUTPROC put1) {
    if (!get1 || !put1) return VOND_FAILED;
    HostStreams host{get1, put1};
    const int16_t st = LZDecompress({get_user_byte, &host}, {put_user_byte, &host});
    return st == kLzOk ? host.bytes_written : VOND_FAILED;
}

}  // namespace vond
