/*
 * A host of CompressData / ExpandData written in C, as the ported programs
 * are: a byte source that reads memory and a byte sink that writes memory,
 * one call a byte, with their state in the host's own globals.
 */
#ifndef VOND_BENCH_DATA_HOST_H
#define VOND_BENCH_DATA_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "include/vondapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts a run over the input in..in+n, the output going to out (cap bytes;
 * the sink fails once it is full). */
void host_reset(const uint8_t* in, size_t n, uint8_t* out, size_t cap);
uint16_t host_get1(void);
uint16_t host_put1(uint16_t c);
/* Calls of host_get1 and host_put1 since the last host_reset(). */
size_t host_gets(void);
size_t host_puts(void);

/* The calls alone: gets calls of get1, then puts calls of put1 with the bytes
 * get1 returned, through the function pointers, in a plain loop. */
void host_calls_alone(INPUTPROC get1, OUTPUTPROC put1, size_t gets, size_t puts);

#ifdef __cplusplus
}
#endif

#endif
