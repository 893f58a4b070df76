/* A host written in C: includes only the public header, links
 * libvondapi.so.1, and calls the exported functions through both name
 * spellings.  Exits non-zero with a message on the first failure. */
#define _POSIX_C_SOURCE 200809L     /* mkdtemp */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vondapi.h"

/* Drives the library's data, file, member and global-memory calls from plain C and turns the first
   mismatch into exit status 1. The callbacks take no context argument, so these buffers and
   positions carry the data: input feeds compression, packed collects its stream and feeds
   expansion, output collects the result. The callbacks only move positions forward, so each step
   must rewind those it uses; a stale packed_pos would start the next expansion at the old stream's
   end. */
static unsigned char input[70000];
static size_t input_len, input_pos;
static unsigned char packed[140000];
static size_t packed_len, packed_pos;
static unsigned char output[70000];
static size_t output_len;

/* The end marker 0xFFFF lies outside the byte range, so a data byte of 0xFF can't be taken for the
   end. */
static uint16_t VONDAPI_CALL get_input(void) { return input_pos < input_len ? input[input_pos++] : 0xFFFF; }
static uint16_t VONDAPI_CALL get_packed(void) { return packed_pos < packed_len ? packed[packed_pos++] : 0xFFFF; }
/* A non-zero return refuses the byte. The value is tested before the cast, since 0x141 would
   otherwise be stored as 0x41 and hide a bad value from the library. */
static uint16_t VONDAPI_CALL put_packed(uint16_t c) {
    if (packed_len >= sizeof packed || c > 255) return 1;
    packed[packed_len++] = (unsigned char)c;
    return 0;
}
static uint16_t VONDAPI_CALL put_output(uint16_t c) {
    if (output_len >= sizeof output || c > 255) return 1;
    output[output_len++] = (unsigned char)c;
    return 0;
}
static uint16_t VONDAPI_CALL source_fails(void) { return 0x8001; }
static uint16_t VONDAPI_CALL sink_refuses(uint16_t c) { (void)c; return 5; }

/* Returns from the enclosing function, so it fits only functions where an int of 1 means failure.
   It also skips any cleanup below it, which is why the file steps gather their results and remove
   their files before checking. */
#define CHECK(cond, what) \
    do { if (!(cond)) { fprintf(stderr, "c_host: %s\n", what); return 1; } } while (0)

/* The fixed seed gives the same 70000 letters, 'a' to 'w', on each call, so a later step can
   rebuild what an earlier one emptied. With a 32-bit unsigned, the first seed becomes 3429651764;
   shifted by 16 that is 52332, and 52332 % 23 is 7, giving 'h'. */
static void make_input(void) {
    unsigned seed = 7;
    for (input_len = 0; input_len < sizeof input; ++input_len) {
        seed = seed * 1103515245u + 12345u;
        input[input_len] = (unsigned char)((seed >> 16) % 23 + 'a');
    }
    input_pos = 0;
}

/* Buffered bytes may reach the disk only at fclose, so its result counts too. It stands first in
   the && so that the file is closed even after a short write. */
static int write_all(const char* path, const unsigned char* p, size_t n) {
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    const int ok = fwrite(p, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

/* A file that can't be opened gives (size_t)-1, which equals no expected length, so the callers'
   length tests fail before memcmp runs. Reading stops at cap without telling whether more follows. */
static size_t read_all(const char* path, unsigned char* p, size_t cap) {
    FILE* f = fopen(path, "rb");
    if (!f) return (size_t)-1;
    const size_t n = fread(p, 1, cap, f);
    fclose(f);
    return n;
}

static int vond_part(void);

int main(void) {
    make_input();

    int32_t n = CompressData(get_input, put_packed);
    CHECK(n > 0 && (size_t)n == packed_len, "CompressData result is not the stream length");
    CHECK(packed[0] == 8, "stream does not begin with the size byte 8");

    n = ExpandData(get_packed, put_output);
    CHECK(n == (int32_t)input_len && output_len == input_len, "ExpandData result is not the input length");
    CHECK(memcmp(output, input, input_len) == 0, "ExpandData gave other bytes");
    CHECK(packed_pos == packed_len, "ExpandData did not read the stream to its end");

    /* Upper-case aliases: the same functions. */
    input_pos = packed_len = 0;
    n = COMPRESSDATA(get_input, put_packed);
    CHECK(n > 0 && n == (int32_t)packed_len, "COMPRESSDATA differs");
    /* The first expansion left packed_pos at the stream's end and output_len at 70000; without
       this rewind the sink would refuse the first byte. */
    packed_pos = output_len = 0;
    CHECK(EXPANDDATA(get_packed, put_output) == (int32_t)input_len, "EXPANDDATA differs");

    /* Empty input: the 6-byte stream; expanding it gives nothing. */
    input_len = input_pos = packed_len = 0;
    CHECK(CompressData(get_input, put_packed) == 6, "empty input does not give 6 bytes");
    static const unsigned char empty_stream[6] = {0x08, 0x03, 0x00, 0x03, 0x02, 0x00};
    CHECK(memcmp(packed, empty_stream, 6) == 0, "empty input's stream differs");
    packed_pos = output_len = 0;
    CHECK(ExpandData(get_packed, put_output) == 0 && output_len == 0, "empty stream does not expand to 0");

    /* Failures are -1. */
    CHECK(CompressData(source_fails, put_packed) == -1, "a failing source is not -1");
    input_pos = 0;
    /* input_len is still 0 here, but even empty input has a stream to write, so the sink is called
       and its refusal must surface. */
    CHECK(CompressData(get_input, sink_refuses) == -1, "a refusing sink is not -1");
    input_len = input_pos = 0;
    /* No bytes at all is a failure, unlike the 6-byte stream of empty input above, which expands
       to 0. */
    CHECK(ExpandData(get_input, put_output) == -1, "an empty stream source is not -1");

    CHECK(WEP(0) == 1 && WEP(1) == 1 && WEP(-5) == 1, "WEP does not return 1");

    /* The file functions: a missing input is -2 and creates nothing. */
    CHECK(CompressFile("/nonexistent-dir/x", "/nonexistent-dir/y") == -2, "missing input is not -2");
    CHECK(EXPANDFILE("/nonexistent-dir/x", "/nonexistent-dir/y") == -2, "EXPANDFILE missing input is not -2");

    /* A file round trip: the compressed file is the signature and the data
     * functions' stream, and the output names the input's file: -3.  Each
     * file function is called under both names with arguments on which
     * compressing and expanding give different results. */
    char dir[] = "/tmp/vond.chost.XXXXXX";
    /* mkdtemp writes the final name over the X's, so dir must be an array and not a pointer to a
       literal. */
    CHECK(mkdtemp(dir) != NULL, "can't make a temporary directory");
    char in_path[64], packed_path[64], out_path[64], packed2_path[64], out2_path[64];
    snprintf(in_path, sizeof in_path, "%s/in.txt", dir);
    snprintf(packed_path, sizeof packed_path, "%s/in.vnd", dir);
    snprintf(out_path, sizeof out_path, "%s/out.txt", dir);
    snprintf(packed2_path, sizeof packed2_path, "%s/in2.vnd", dir);
    snprintf(out2_path, sizeof out2_path, "%s/out2.txt", dir);
    make_input();
    packed_len = 0;
    /* Leaves in packed the reference stream that the compressed file is compared with below. */
    CHECK(CompressData(get_input, put_packed) > 0, "CompressData failed");
    CHECK(write_all(in_path, input, input_len), "can't write the input file");
    n = CompressFile(in_path, packed_path);
    const int32_t n2 = COMPRESSFILE(in_path, packed2_path);
    const int32_t m = EXPANDFILE(packed_path, out_path);
    const int32_t m2 = ExpandFile(packed_path, out2_path);
    /* Comes after the calls that read in_path, so their results can't depend on how this one
       treats the file. */
    const int32_t same = COMPRESSFILE(in_path, in_path);
    /* Static keeps some 350 KB off the stack; the extra 100 bytes leave room for the signature
       before a full packed buffer. */
    static unsigned char file[140100], file2[140100], output2[70000];
    const size_t file_len = read_all(packed_path, file, sizeof file);
    const size_t file2_len = read_all(packed2_path, file2, sizeof file2);
    output_len = read_all(out_path, output, sizeof output);
    const size_t output2_len = read_all(out2_path, output2, sizeof output2);
    unlink(in_path);
    unlink(packed_path);
    unlink(out_path);
    unlink(packed2_path);
    unlink(out2_path);
    rmdir(dir);
    CHECK(n == (int32_t)packed_len + VOND_SIG_LEN && file_len == (size_t)n, "CompressFile result is not the file's length");
    CHECK(memcmp(file, VOND_SIG, VOND_SIG_LEN) == 0 && memcmp(file + VOND_SIG_LEN, packed, packed_len) == 0,
          "the compressed file is not the signature and the stream");
    CHECK(n2 == n && file2_len == file_len && memcmp(file2, file, file_len) == 0,
          "COMPRESSFILE differs from CompressFile");
    /* m is needed beside output_len, because read_all stops at 70000 bytes and a longer file would
       look right by length alone. */
    CHECK(m == (int32_t)input_len && output_len == input_len && memcmp(output, input, input_len) == 0,
          "EXPANDFILE did not give the input back");
    CHECK(m2 == (int32_t)input_len && output2_len == input_len && memcmp(output2, input, input_len) == 0,
          "ExpandFile did not give the input back");
    CHECK(same == -3, "the same file as input and output is not -3");

    if (vond_part() != 0) return 1;
    puts("c_host: all calls behaved");
    return 0;
}

/* Libraries through Vond and the global-memory calls: build one in a
 * temporary current directory, list it, extract from it, delete from it. */
static int vond_part(void) {
    char dir[] = "/tmp/vond.chost.XXXXXX", old[4096];
    /* The current directory is saved before it changes, as the members below are named without a
       path and rmdir needs the process back outside. */
    CHECK(getcwd(old, sizeof old) != NULL && mkdtemp(dir) != NULL && chdir(dir) == 0, "can't enter a temporary directory");
    make_input();
    CHECK(write_all("text.txt", input, input_len), "can't write text.txt");
    CHECK(write_all("tiny.bin", (const unsigned char*)"xyz", 3), "can't write tiny.bin");

    /* The list ends at NULL. The upper-case name must find text.txt on disk and be listed in lower
       case. */
    const char* add[] = {"tiny.bin", "TEXT.TXT", NULL};   /* the last named is appended first */
    const int16_t added = Vond(VOND_ADD, "lib.vnd", (intptr_t)add);
    VOND_HGLOBAL h = 0;
    const int16_t count = VOND(VOND_TABLE_OF_CONTENTS, "lib.vnd", (intptr_t)&h);
    const uint32_t size = GlobalSize(h);
    const VOND_MEMBER_HEADER* toc = (const VOND_MEMBER_HEADER*)GlobalLock(h);
    /* Compared while the block is locked, since toc may not be used after the unlock and free. The
       repetitive text must shrink under 'L', while the three bytes of tiny.bin stay three under
       'S'. */
    const int listed = toc && strcmp(toc[0].szFileName, "text.txt") == 0 && toc[0].cPackType == 'L' &&
                       toc[0].dwSize == (int32_t)input_len && toc[0].dwPackedSize < toc[0].dwSize &&
                       strcmp(toc[1].szFileName, "tiny.bin") == 0 && toc[1].cPackType == 'S' &&
                       toc[1].dwSize == 3 && toc[1].dwPackedSize == 3;
    GlobalUnlock(h);
    const VOND_HGLOBAL freed = GlobalFree(h);

    /* With the original gone, the text.txt read back below can only come from the library. */
    unlink("text.txt");
    const char* extract[] = {"text.txt", NULL};
    const int16_t extracted = Vond(VOND_EXTRACT, "lib.vnd", (intptr_t)extract);
    output_len = read_all("text.txt", output, sizeof output);
    const char* del[] = {"tiny.bin", NULL};
    const int16_t deleted = Vond(VOND_DELETE, "lib.vnd", (intptr_t)del);
    /* A zero last argument asks for the count alone, with no block to free. */
    const int16_t left = Vond(VOND_TABLE_OF_CONTENTS, "lib.vnd", 0);
    const int16_t unknown = Vond(7, "lib.vnd", (intptr_t)del);

    unlink("text.txt");
    unlink("tiny.bin");
    unlink("lib.vnd");
    /* rmdir fails on a directory that still holds anything, so this also catches working files
       left by the library. */
    CHECK(chdir(old) == 0 && rmdir(dir) == 0, "temporary directory not left empty");
    CHECK(added == 0, "Vond add failed");
    CHECK(count == 2 && h != 0 && size == 2 * sizeof(VOND_MEMBER_HEADER), "the table of contents differs");
    CHECK(listed, "the member headers in the block differ");
    CHECK(freed == 0, "GlobalFree did not free the block");
    CHECK(extracted == 0 && output_len == input_len && memcmp(output, input, input_len) == 0,
          "extraction did not give the file back");
    CHECK(deleted == 0 && left == 1 && unknown == 0, "delete or an unknown code misbehaved");
    return 0;
}
