/* A host built against the installed files only: compresses a text in
 * memory, checks the start of the code stream, expands it back and compares.
 * Exits 0 when the library did all of it. */
#include <stdio.h>
#include <string.h>

#include <vondapi.h>

static const char text[] = "the installed library, found and linked from outside the tree";
static size_t text_pos;
static unsigned char packed[256];
static size_t packed_len, packed_pos;
static char out[sizeof text];
static size_t out_len;

static uint16_t get_text(void) { return text_pos < strlen(text) ? (unsigned char)text[text_pos++] : 0xFFFF; }
static uint16_t get_packed(void) { return packed_pos < packed_len ? packed[packed_pos++] : 0xFFFF; }
static uint16_t put_packed(uint16_t c) {
    if (packed_len == sizeof packed) return 1;
    packed[packed_len++] = (unsigned char)c;
    return 0;
}
static uint16_t put_out(uint16_t c) {
    if (out_len == sizeof out - 1) return 1;
    out[out_len++] = (char)c;
    return 0;
}

int main(void) {
    int32_t n = CompressData(get_text, put_packed);
    if (n <= 0 || (size_t)n != packed_len || packed[0] != 8) {
        fprintf(stderr, "consumer: CompressData gave %ld\n", (long)n);
        return 1;
    }
    int32_t m = ExpandData(get_packed, put_out);
    if (m != (int32_t)strlen(text) || strcmp(out, text) != 0) {
        fprintf(stderr, "consumer: ExpandData gave %ld\n", (long)m);
        return 1;
    }
    printf("consumer: %ld bytes -> %ld -> %ld\n", (long)strlen(text), (long)n, (long)m);
    return 0;
}
