/* A host of the library calls, as a program ported from the old platform
 * uses them: the header and libvondapi.so.1 only.
 *
 *   library_host add LIB FILE...       add or replace members   (Vond code 0)
 *   library_host list LIB              print the table of contents (code 3)
 *   library_host extract LIB NAME...   extract members into the current
 *                                      directory                 (code 1)
 *
 * The table of contents arrives as a handle to a global-memory block of
 * 26-byte member headers, which the host locks to read and frees after. */
#include <stdio.h>
#include <string.h>

#include "vondapi.h"

static unsigned le16(const unsigned char* p) { return (unsigned)p[0] | (unsigned)p[1] << 8; }
static long le32(const unsigned char* p) {
    unsigned long v = le16(p) | (unsigned long)le16(p + 2) << 16;
    return v > 0x7FFFFFFFul ? -(long)(0xFFFFFFFFul - v) - 1 : (long)v;
}

/* The members' headers as they stand in the library: pack type, packed size,
 * size, DOS date and time, and a name of up to 12 characters and a zero. */
static int list(const char* lib) {
    uint16_t hMem = 0;
    int16_t n = Vond(3, lib, (intptr_t)&hMem);
    if (n < 0) {
        fprintf(stderr, "library_host: %s: table of contents failed (%d)\n", lib, n);
        return 1;
    }
    const unsigned char* p = GlobalLock(hMem);
    if (!p || GlobalSize(hMem) < (uint32_t)n * 26u) {
        fprintf(stderr, "library_host: %s: no block for %d members\n", lib, n);
        GlobalFree(hMem);
        return 1;
    }
    printf("%10s %10s  %-6s %-10s %-8s  %s\n", "Size", "Packed", "Method", "Date", "Time", "Name");
    for (int i = 0; i < n; ++i, p += 26) {
        unsigned date = le16(p + 9), time = le16(p + 11);
        char name[13];
        memcpy(name, p + 13, 12);
        name[12] = '\0';            /* a damaged header may lack its zero */
        printf("%10ld %10ld  %-6s %04u-%02u-%02u %02u:%02u:%02u  %s\n", le32(p + 5), le32(p + 1),
               p[0] == 'S' ? "stored" : "LZW", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
               time >> 11, (time >> 5) & 63, (time & 31) * 2, name);
    }
    GlobalUnlock(hMem);
    GlobalFree(hMem);
    printf("%d members\n", n);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "list") == 0) return list(argv[2]);
    if (argc >= 4 && (strcmp(argv[1], "add") == 0 || strcmp(argv[1], "extract") == 0)) {
        /* Vond takes the names as a null-ended array of pointers: argv[3]
         * onwards is one, as argv[argc] is null. */
        uint16_t code = argv[1][0] == 'a' ? 0 : 1;
        int16_t rc = Vond(code, argv[2], (intptr_t)(argv + 3));
        if (rc != 0) fprintf(stderr, "library_host: %s %s failed (%d)\n", argv[1], argv[2], rc);
        return rc == 0 ? 0 : 1;
    }
    fprintf(stderr, "usage: library_host add LIB FILE... | list LIB | extract LIB NAME...\n");
    return 2;
}
