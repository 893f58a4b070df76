/* A host of the library calls, as a program ported from the old platform
 * uses them: the header and libvondapi.so.1 only (vondapi.dll and the
 * system's global-memory calls on Windows).
 *
 *   library_host add LIB FILE...       add or replace members      (VOND_ADD)
 *   library_host list LIB              print the table of contents
 *                                      (VOND_TABLE_OF_CONTENTS)
 *   library_host extract LIB NAME...   extract members into the current
 *                                      directory                   (VOND_EXTRACT)
 *
 * The table of contents arrives as a handle to a global-memory block of
 * 26-byte member headers, which the host locks to read and frees after. */
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "vondapi.h"

/* The members' headers as they stand in the library, one VOND_MEMBER_HEADER
 * after another in the block. */
static int list(const char* lib) {
    VOND_HGLOBAL hMem = 0;
    VOND_INT n = Vond(VOND_TABLE_OF_CONTENTS, lib, (intptr_t)&hMem);
    if (n < 0) {
        fprintf(stderr, "library_host: %s: table of contents failed (%d)\n", lib, n);
        return 1;
    }
    const VOND_MEMBER_HEADER* m = GlobalLock(hMem);
    if (!m || (size_t)GlobalSize(hMem) != (size_t)n * sizeof *m) {
        fprintf(stderr, "library_host: %s: no block for %d members\n", lib, n);
        GlobalFree(hMem);
        return 1;
    }
    printf("%10s %10s  %-6s %-10s %-8s  %s\n", "Size", "Packed", "Method", "Date", "Time", "Name");
    for (int i = 0; i < n; ++i) {
        unsigned date = m[i].usDate, time = m[i].usTime;
        printf("%10ld %10ld  %-6s %04u-%02u-%02u %02u:%02u:%02u  %.13s\n", (long)m[i].dwSize,
               (long)m[i].dwPackedSize, m[i].cPackType == 'S' ? "stored" : "LZW", 1980 + (date >> 9),
               (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2,
               m[i].szFileName);   /* at most 13 bytes: a damaged header may lack its zero */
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
        uint16_t code = argv[1][0] == 'a' ? VOND_ADD : VOND_EXTRACT;
        VOND_INT rc = Vond(code, argv[2], (intptr_t)(argv + 3));
        if (rc != 0) fprintf(stderr, "library_host: %s %s failed (%d)\n", argv[1], argv[2], rc);
        return rc == 0 ? 0 : 1;
    }
    fprintf(stderr, "usage: library_host add LIB FILE... | list LIB | extract LIB NAME...\n");
    return 2;
}
