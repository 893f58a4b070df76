/* A program ported from the old module as its authors ported it: on Windows
 * it declares the functions itself, FAR PASCAL, with the types of
 * <windows.h> (the prototypes of vondapi.h's compatibility section), frees
 * the table of contents with the system's GlobalFree, and includes nothing
 * of ours.  Built for Linux against vondapi.h, the same program makes the
 * outputs that the Windows builds' must equal byte for byte.
 *
 *   ported_host        run in a directory that holds a.txt, b.bin, c.txt,
 *                      e.txt (empty), D.TXT, f1.dat, f2.dat and names.rsp
 *                      (a response file): writes data.lzw, data.out, a.vz,
 *                      a.out, t.vnd, toc.bin and in x/ the members
 * Exits non-zero with a message on the first failure. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>

typedef WORD (FAR PASCAL *INPUTPROC)(void);
typedef WORD (FAR PASCAL *OUTPUTPROC)(WORD c);
int  FAR PASCAL WEP(int nSystemExit);
LONG FAR PASCAL CompressData(INPUTPROC Get1, OUTPUTPROC Put1);
LONG FAR PASCAL ExpandData(INPUTPROC Get1, OUTPUTPROC Put1);
LONG FAR PASCAL CompressFile(LPSTR lpszInputFile, LPSTR lpszOutputFile);
LONG FAR PASCAL ExpandFile(LPSTR lpszInputFile, LPSTR lpszOutputFile);
int  FAR PASCAL Vond(WORD wFunction, LPSTR szLibName, LPARAM lParam);

static int enter(const char* dir) { return SetCurrentDirectoryA(dir) != 0; }
static int make_dir(const char* dir) { return CreateDirectoryA(dir, NULL) != 0; }
#else
#include <sys/stat.h>
#include <unistd.h>

#include "vondapi.h"

#define FAR
#define PASCAL VONDAPI_CALL
typedef uint16_t WORD;
typedef int32_t LONG;
typedef char* LPSTR;
typedef intptr_t LPARAM;
typedef VOND_HGLOBAL HGLOBAL;

static int enter(const char* dir) { return chdir(dir) == 0; }
static int make_dir(const char* dir) { return mkdir(dir, 0777) == 0; }
#endif

#define CHECK(cond, what) \
    do { if (!(cond)) { fprintf(stderr, "ported_host: %s\n", what); exit(1); } } while (0)

static unsigned char source[300000], packed[400000], expanded[300000];
static size_t source_len, source_at, packed_len, packed_at, expanded_len;

static WORD FAR PASCAL get_source(void) { return source_at < source_len ? source[source_at++] : 0xFFFF; }
static WORD FAR PASCAL get_packed(void) { return packed_at < packed_len ? packed[packed_at++] : 0xFFFF; }
static WORD FAR PASCAL put_packed(WORD c) {
    if (packed_len == sizeof packed || c > 255) return 1;
    packed[packed_len++] = (unsigned char)c;
    return 0;
}
static WORD FAR PASCAL put_expanded(WORD c) {
    if (expanded_len == sizeof expanded || c > 255) return 1;
    expanded[expanded_len++] = (unsigned char)c;
    return 0;
}
static WORD FAR PASCAL get_failing(void) { return 0x8001; }

static size_t read_file(const char* name, unsigned char* buf, size_t cap) {
    FILE* f = fopen(name, "rb");
    CHECK(f, name);
    const size_t n = fread(buf, 1, cap, f);
    fclose(f);
    return n;
}

static void write_file(const char* name, const void* p, size_t n) {
    FILE* f = fopen(name, "wb");
    CHECK(f && fwrite(p, 1, n, f) == n && fclose(f) == 0, name);
}

#if defined(_WIN32)
/* The DLL's exports: each old ordinal leads to the function of its name,
 * and nothing else is exported by name. */
static void check_exports(void) {
    static const char* const names[] = {"WEP", "CompressData", "ExpandData", "CompressFile", "ExpandFile", "Vond",
                                        "VondVersion"};
    HMODULE dll = GetModuleHandleA("vondapi.dll");
    CHECK(dll, "vondapi.dll is not loaded");
    for (int i = 0; i < 7; ++i) {
        FARPROC by_name = GetProcAddress(dll, names[i]);
        CHECK(by_name, names[i]);
        CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(i + 1)) == by_name, names[i]);
    }
    CHECK(!GetProcAddress(dll, MAKEINTRESOURCEA(8)), "an export with ordinal 8");
    const BYTE* base = (const BYTE*)dll;
    const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_EXPORT_DIRECTORY* exports =
        (const IMAGE_EXPORT_DIRECTORY*)(base + nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
    CHECK(exports->NumberOfNames == 7 && exports->NumberOfFunctions == 7, "exports other than the seven");
}
#endif

int main(void) {
#if defined(_WIN32)
    check_exports();
#endif
    CHECK(WEP(0) == 1 && WEP(1) == 1, "WEP");

    /* The data functions, with the host's own routines. */
    source_len = read_file("b.bin", source, sizeof source);
    const LONG packed_size = CompressData(get_source, put_packed);
    CHECK(packed_size > 0 && (size_t)packed_size == packed_len, "CompressData");
    write_file("data.lzw", packed, packed_len);
    const LONG expanded_size = ExpandData(get_packed, put_expanded);
    CHECK(expanded_size >= 0 && (size_t)expanded_size == source_len && !memcmp(expanded, source, source_len),
          "ExpandData");
    write_file("data.out", expanded, expanded_len);
    packed_len = 0;
    CHECK(CompressData(get_failing, put_packed) == -1, "CompressData with a failing source");

    /* The file functions. */
    const LONG file_size = CompressFile("a.txt", "a.vz");
    CHECK(file_size > 6, "CompressFile");
    CHECK(ExpandFile("a.vz", "a.out") == (LONG)read_file("a.txt", expanded, sizeof expanded), "ExpandFile");
    CHECK(CompressFile("missing.txt", "m.vz") == -2, "CompressFile of a missing file");

    /* The library: files, a name in upper case, a wildcard and a response
     * file added (the last named first), one deleted, a listing, and an
     * extraction of every member. */
    char* add[] = {"a.txt", "b.bin", "c.txt", "e.txt", "D.TXT", "*.dat", "@names.rsp", NULL};
    char* drop[] = {"c.txt", NULL};
    char* take[] = {"a.txt", "b.bin", "e.txt", "d.txt", "f1.dat", "f2.dat", "g.txt", NULL};
    CHECK(Vond(0, "t.vnd", (LPARAM)add) == 0, "Vond add");
    CHECK(Vond(2, "t.vnd", (LPARAM)drop) == 0, "Vond delete");
    HGLOBAL hMem = 0;
    CHECK(Vond(3, "t.vnd", (LPARAM)&hMem) == 7 && hMem, "Vond table of contents");
    const unsigned char* block = (const unsigned char*)GlobalLock(hMem);
    CHECK(block && GlobalSize(hMem) == 7 * 26, "the table's block");
    write_file("toc.bin", block, 7 * 26);
    GlobalUnlock(hMem);
    CHECK(GlobalFree(hMem) == 0, "GlobalFree of the table's block");
    CHECK(Vond(3, "t.vnd", 0) == 7, "Vond count");
    CHECK(make_dir("x") && enter("x"), "the directory x");
    CHECK(Vond(1, "../t.vnd", (LPARAM)take) == 0, "Vond extract");
    CHECK(enter(".."), "back from x");

    /* A library without members: its table is a block of no bytes that the
     * host frees as any other. */
    char* none[] = {"nothing.txt", NULL};
    CHECK(Vond(2, "empty.vnd", (LPARAM)none) == 0, "Vond delete from a new library");
    hMem = 0;
    CHECK(Vond(3, "empty.vnd", (LPARAM)&hMem) == 0 && hMem, "Vond table of contents of no members");
    CHECK(GlobalSize(hMem) == 0 && GlobalFree(hMem) == 0, "the empty table's block");

    /* Failures arrive as the host's negative int. */
    CHECK(Vond(3, "missing.vnd", 0) == -4, "Vond table of a missing library: not -4");
    CHECK(Vond(3, "a.txt", 0) == -6, "Vond table of a file that is no library: not -6");
    CHECK(Vond(1, "missing.vnd", (LPARAM)take) == -1, "Vond extract from a missing library: not -1");
    CHECK(Vond(0, "a.txt", (LPARAM)drop) == -6, "Vond add to a file that is no library: not -6");
    CHECK(Vond(9, "t.vnd", 0) == 0, "Vond with an unknown code");
    puts("ported_host: ok");
    return 0;
}
