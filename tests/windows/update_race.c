/* Updates of one library from several processes at once (Windows: the
 * update's lock, and the replace that waits out readers).
 *
 *   update_race add LIB P N    adds N files P001.txt.. to LIB, one Vond
 *                              call each; every call must give 0
 *   update_race read LIB STOP  reads LIB's table of contents over and over
 *                              until the file STOP exists; every read must
 *                              give a count (or -4 before the first add)
 *   update_race threads LIB N  two threads of this process add N files
 *                              each (T001.txt.., U001.txt..) at once
 *   update_race count LIB N    LIB must hold N members
 * Exits non-zero with a message on the first failure. */
#include "vondapi.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int add(const char* lib, const char* prefix, int n) {
    for (int i = 1; i <= n; ++i) {
        char name[16];
        snprintf(name, sizeof name, "%.4s%03d.txt", prefix, i);
        FILE* f = fopen(name, "wb");
        if (!f) return 1;
        for (int k = 0; k < 200 * i; ++k) fprintf(f, "%s line %d\n", name, k);
        fclose(f);
        char* list[] = {name, NULL};
        const int rc = Vond(VOND_ADD, lib, (intptr_t)list);
        if (rc != 0) {
            fprintf(stderr, "update_race: adding %s gave %d\n", name, rc);
            return 1;
        }
    }
    return 0;
}

static int read_until(const char* lib, const char* stop) {
    long reads = 0;
    while (GetFileAttributesA(stop) == INVALID_FILE_ATTRIBUTES) {
        VOND_HGLOBAL h = 0;
        const int n = Vond(VOND_TABLE_OF_CONTENTS, lib, (intptr_t)&h);
        if (n < 0 && n != VOND_ERR_CANT_OPEN) {
            fprintf(stderr, "update_race: table of contents gave %d\n", n);
            return 1;
        }
        if (n >= 0) GlobalFree(h);
        ++reads;
    }
    printf("update_race: %ld reads\n", reads);
    return 0;
}

struct adder {
    const char* lib;
    const char* prefix;
    int n;
    int status;
};

static DWORD WINAPI add_thread(LPVOID arg) {
    struct adder* a = (struct adder*)arg;
    a->status = add(a->lib, a->prefix, a->n);
    return 0;
}

static int add_in_threads(const char* lib, int n) {
    struct adder t = {lib, "t", n, 1}, u = {lib, "u", n, 1};
    HANDLE threads[2] = {CreateThread(NULL, 0, add_thread, &t, 0, NULL),
                         CreateThread(NULL, 0, add_thread, &u, 0, NULL)};
    if (!threads[0] || !threads[1]) return 1;
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    return t.status || u.status;
}

int main(int argc, char** argv) {
    if (argc == 5 && !strcmp(argv[1], "add")) return add(argv[2], argv[3], atoi(argv[4]));
    if (argc == 4 && !strcmp(argv[1], "read")) return read_until(argv[2], argv[3]);
    if (argc == 4 && !strcmp(argv[1], "threads")) return add_in_threads(argv[2], atoi(argv[3]));
    if (argc == 4 && !strcmp(argv[1], "count")) {
        const int n = Vond(VOND_TABLE_OF_CONTENTS, argv[2], 0);
        if (n == atoi(argv[3])) return 0;
        fprintf(stderr, "update_race: %s holds %d members, not %s\n", argv[2], n, argv[3]);
        return 1;
    }
    fprintf(stderr, "usage: update_race add LIB P N | read LIB STOP | threads LIB N | count LIB N\n");
    return 2;
}
