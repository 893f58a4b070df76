/* The C interface timed as a host sees it, built for Linux and for Windows
 * (run under wine there) by bench/wine_bench.sh: for each file named, the
 * MiB/s of CompressData and ExpandData (memory to memory through the host's
 * routines, one call a byte) and of CompressFile and ExpandFile, one line
 * each: "FILE OPERATION SECONDS".  The outputs are checked against the
 * input; a mismatch exits 1.
 *   api_host FILE... */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L   /* clock_gettime */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
static double now(void) {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return (double)t.QuadPart / (double)f.QuadPart;
}
#else
#include <time.h>
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}
#endif

#include "vondapi.h"

static unsigned char *in, *packed, *out;
static size_t in_len, in_at, packed_len, packed_cap, packed_at, out_len, out_cap;

static uint16_t VONDAPI_CALL get_in(void) { return in_at < in_len ? in[in_at++] : 0xFFFF; }
static uint16_t VONDAPI_CALL get_packed(void) { return packed_at < packed_len ? packed[packed_at++] : 0xFFFF; }
static uint16_t VONDAPI_CALL put_packed(uint16_t c) {
    if (packed_len == packed_cap) return 1;
    packed[packed_len++] = (unsigned char)c;
    return 0;
}
static uint16_t VONDAPI_CALL put_out(uint16_t c) {
    if (out_len == out_cap) return 1;
    out[out_len++] = (unsigned char)c;
    return 0;
}

static int fail(const char* what, const char* file) {
    fprintf(stderr, "api_host: %s: %s\n", file, what);
    return 1;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* file = argv[i];
        FILE* f = fopen(file, "rb");
        if (!f) return fail("can't open", file);
        fseek(f, 0, SEEK_END);
        in_len = (size_t)ftell(f);
        fseek(f, 0, SEEK_SET);
        in = malloc(in_len + 1);
        packed_cap = in_len * 2 + 64;
        packed = malloc(packed_cap);
        out_cap = in_len + 1;
        out = malloc(out_cap);
        if (!in || !packed || !out || fread(in, 1, in_len, f) != in_len) return fail("can't read", file);
        fclose(f);

        double t = now();
        in_at = packed_len = 0;
        if (CompressData(get_in, put_packed) != (int32_t)packed_len) return fail("CompressData", file);
        printf("%s CompressData %.6f\n", file, now() - t);
        t = now();
        packed_at = out_len = 0;
        if (ExpandData(get_packed, put_out) != (int32_t)in_len || memcmp(in, out, in_len) != 0)
            return fail("ExpandData", file);
        printf("%s ExpandData %.6f\n", file, now() - t);
        t = now();
        if (CompressFile(file, "api_host.vz") < 6) return fail("CompressFile", file);
        printf("%s CompressFile %.6f\n", file, now() - t);
        t = now();
        if (ExpandFile("api_host.vz", "api_host.out") != (int32_t)in_len) return fail("ExpandFile", file);
        printf("%s ExpandFile %.6f\n", file, now() - t);
        remove("api_host.vz");
        remove("api_host.out");
        free(in);
        free(packed);
        free(out);
    }
    return 0;
}
