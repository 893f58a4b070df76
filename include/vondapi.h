/*
 * vondapi.h - the public C interface of libvondapi.so.1.
 *
 * LZW compression of byte streams through host callbacks, of files into the
 * compressed-file format, and (later) libraries of member files.  This header
 * is plain C and includes only <stdint.h> and <stddef.h>; C and C++ hosts
 * both include it.
 */
#ifndef VONDAPI_H
#define VONDAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VONDAPI_EXPORT __attribute__((visibility("default")))
#else
#define VONDAPI_EXPORT
#endif

/*
 * Byte source of the host: returns the next byte 0..255, 0xFFFF (-1 read as
 * signed) at the end of the input, or another value of 0x8000..0xFFFE as an
 * error of the host's, which fails the run.  Values 0x0100..0x7FFF are outside
 * the contract and fail the run as corrupt input.
 */
typedef uint16_t (*INPUTPROC)(void);

/*
 * Byte sink of the host: receives one byte 0..255 and returns 0 to go on, or
 * any other value to stop the run as a failure.  It is not called again after
 * it has returned non-zero.
 */
typedef uint16_t (*OUTPUTPROC)(uint16_t c);

/* The old module's ordinals, kept for reference: ELF binds by name only. */
enum {
    VONDAPI_ORD_WEP = 1,
    VONDAPI_ORD_COMPRESSDATA = 2,
    VONDAPI_ORD_EXPANDDATA = 3,
    VONDAPI_ORD_COMPRESSFILE = 4,
    VONDAPI_ORD_EXPANDFILE = 5,
    VONDAPI_ORD_VOND = 6
};

/* The six bytes that begin every compressed file. */
#define VOND_SIG "\x07VOND\x1A"
#define VOND_SIG_LEN 6

/* Results of the data and file functions (a byte count of 0 or more on success). */
#define VOND_FAILED (-1)         /* engine failure, bad signature, read or write error */
#define VOND_CANT_OPEN_INPUT (-2) /* file functions: input missing or not a regular file */
#define VOND_CANT_CREATE_OUTPUT (-3) /* file functions: output can't be created, or is the input */

/*
 * Module exit: always returns 1 and releases nothing (no resource is held
 * between calls).
 */
VONDAPI_EXPORT int16_t WEP(int16_t nSystemExit);

/*
 * Compresses the bytes that Get1 yields into the LZW code stream (minimum
 * code size 8, codes up to 12 bits, counted blocks) and hands it to Put1.
 * @return the length of the whole code stream as it reached Put1, or
 *         -1 on any failure (source error, sink stop, no memory, a source
 *         value above 255).  Bytes already given to Put1 stay delivered.
 */
VONDAPI_EXPORT int32_t CompressData(INPUTPROC Get1, OUTPUTPROC Put1);

/*
 * Expands a code stream read through Get1 and hands the bytes to Put1.  Reads
 * nothing past the stream's closing empty block.
 * @return the number of bytes given to Put1, or -1 on any failure (stream cut
 *         short or corrupt, bad code size, source error, sink stop, no memory).
 */
VONDAPI_EXPORT int32_t ExpandData(INPUTPROC Get1, OUTPUTPROC Put1);

/*
 * Compresses the file lpszInputFile into the compressed file lpszOutputFile
 * (VOND_SIG followed by the code stream; an existing file is replaced) and
 * gives the output the input's DOS date and time.
 * @return the length of the compressed file, signature included (12 or more);
 *         -1 when the engine fails, the input can't be read or the output
 *         can't be written; -2 when the input can't be opened (missing, or not
 *         a regular file); -3 when the output can't be created or names the
 *         same file as the input.
 */
VONDAPI_EXPORT int32_t CompressFile(const char* lpszInputFile, const char* lpszOutputFile);

/*
 * Expands the compressed file lpszInputFile into lpszOutputFile and gives the
 * output the input's DOS date and time.  Bytes after the code stream are
 * ignored.
 * @return the number of bytes written (0 or more); -1 when the input does not
 *         begin with VOND_SIG, the stream is cut short or corrupt, or a read
 *         or write fails; -2 and -3 as for CompressFile.
 */
VONDAPI_EXPORT int32_t ExpandFile(const char* lpszInputFile, const char* lpszOutputFile);

VONDAPI_EXPORT int32_t COMPRESSDATA(INPUTPROC Get1, OUTPUTPROC Put1);
VONDAPI_EXPORT int32_t EXPANDDATA(INPUTPROC Get1, OUTPUTPROC Put1);
VONDAPI_EXPORT int32_t COMPRESSFILE(const char* lpszInputFile, const char* lpszOutputFile);
VONDAPI_EXPORT int32_t EXPANDFILE(const char* lpszInputFile, const char* lpszOutputFile);

#ifdef __cplusplus
}
#endif

#endif /* VONDAPI_H */
