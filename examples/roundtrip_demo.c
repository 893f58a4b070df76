/* Compresses a file through CompressData and expands it back through
 * ExpandData, all in memory, and prints the sizes and the ratio.  A small
 * host of the C interface: the header and the shared library only. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vondapi.h"

/* Bytes are appended at len and read back from pos, so one buffer can be filled by one pass and
   drained by the next; pos never passes len, nor len cap. */
struct buffer {
    unsigned char* data;
    size_t len, cap, pos;
};

/* Static storage starts these zeroed, which put_to needs: its first realloc gets a null pointer
   and so allocates. */
static struct buffer in, packed, out;

/* The end value 0xFFFF lies outside the byte range, so a data byte of 0xFF isn't taken for the
   end. */
static uint16_t get_from(struct buffer* b) { return b->pos < b->len ? b->data[b->pos++] : 0xFFFF; }
static uint16_t put_to(struct buffer* b, uint16_t c) {
    /* Capacity goes 0, 4096, 8192 and on, doubling whenever full. */
    if (b->len == b->cap) {
        size_t cap = b->cap ? 2 * b->cap : 4096;
        unsigned char* p = realloc(b->data, cap);
        /* The old block stays in b->data on failure; the nonzero return tells the caller to stop. */
        if (!p) return 1;
        b->data = p;
        b->cap = cap;
    }
    b->data[b->len++] = (unsigned char)c;
    return 0;
}
/* The callbacks take no context argument, hence the file-scope buffers. */
static uint16_t VONDAPI_CALL get_input(void) { return get_from(&in); }
static uint16_t VONDAPI_CALL get_packed(void) { return get_from(&packed); }
static uint16_t VONDAPI_CALL put_packed(uint16_t c) { return put_to(&packed, c); }
static uint16_t VONDAPI_CALL put_output(uint16_t c) { return put_to(&out, c); }

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    int c;
    while ((c = getc(f)) != EOF)
        if (put_to(&in, (uint16_t)c)) { fclose(f); fputs("out of memory\n", stderr); return 1; }
    fclose(f);

    int32_t packed_size = CompressData(get_input, put_packed);
    int32_t expanded_size = packed_size < 0 ? -1 : ExpandData(get_packed, put_output);
    if (packed_size < 0 || expanded_size < 0) {
        fprintf(stderr, "%s: compression failed (%d, %d)\n", argv[1], packed_size, expanded_size);
        return 1;
    }
    /* Lengths are compared first, so memcmp can't read past the expanded bytes. */
    int same = (size_t)expanded_size == in.len && memcmp(out.data, in.data, in.len) == 0;
    printf("%s: %zu bytes -> %d bytes compressed (%.1f%% of the original) -> %d bytes expanded, %s\n",
           argv[1], in.len, packed_size, in.len ? 100.0 * packed_size / (double)in.len : 0.0,
           expanded_size, same ? "identical" : "DIFFERENT");
    free(in.data);
    free(packed.data);
    free(out.data);
    return same ? 0 : 1;
}
