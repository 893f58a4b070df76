/* The C host of data_bench: see data_host.h. */
#include "bench/data_host.h"

/* Cursors into the caller's two buffers, borrowed and not copied, so both must outlive the run
   that host_reset starts. Call counts come from how far the cursors moved, and only calls made at
   an end need counters. */
static const uint8_t* in_begin;
static const uint8_t* in_p;
static const uint8_t* in_end;
static uint8_t* out_begin;
static uint8_t* out_p;
static uint8_t* out_end;
static size_t end_reads;   /* calls that found the input's end */
static size_t full_puts;   /* calls refused by a full output */

void host_reset(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
    in_begin = in_p = in;
    in_end = in + n;
    out_begin = out_p = out;
    out_end = out + cap;
    end_reads = full_puts = 0;
}

uint16_t host_get1(void) {
    if (in_p != in_end) return *in_p++;
    ++end_reads;
    /* The cursor stays at the end, so a further call gives the end again. */
    return 0xFFFF;
}

uint16_t host_put1(uint16_t c) {
    if (out_p == out_end) {
        ++full_puts;
        return 1;
    }
    *out_p++ = (uint8_t)c;
    return 0;
}

/* Three bytes read and then the end found once make 4 calls. */
size_t host_gets(void) { return (size_t)(in_p - in_begin) + end_reads; }
size_t host_puts(void) { return (size_t)(out_p - out_begin) + full_puts; }

void host_calls_alone(INPUTPROC get1, OUTPUTPROC put1, size_t gets, size_t puts) {
    uint16_t v = 0;
    for (size_t i = 0; i < gets; ++i) v ^= get1();
    /* v folds all reads into one value; the mask keeps each put a byte even after an end read
       mixed in 0xFFFF. */
    for (size_t i = 0; i < puts; ++i) put1((uint16_t)(v + i) & 0xFF);
}
