/*
 * vondapi.h - the public C interface of libvondapi.so.1 and vondapi.dll.
 *
 * LZW compression of byte streams through host callbacks, of files into the
 * compressed-file format, and libraries of member files.  This header
 * is plain C and includes only <stdint.h> and <stddef.h>; C and C++ hosts
 * both include it, before or after <windows.h>.
 *
 * What hosts may do at once: the data and file functions and every Vond code
 * may run on several threads at the same time (each call keeps its state to
 * itself); two updates of one library, from threads or processes, take
 * turns.  A call must not be made from inside the host's own INPUTPROC or
 * OUTPUTPROC.  The callbacks carry no context pointer: a host that runs
 * several data operations at once tells them apart by the routines it
 * passes.  Vond works in the process's current directory: names of files
 * and libraries are relative to it and extracted members are written there,
 * so a host that changes directory on another thread meanwhile changes
 * where Vond works.
 */
#ifndef VONDAPI_H
#define VONDAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface, and of the library that VondVersion()
 * reports at run time: major * 10000 + minor * 100 + patch. */
#define VONDAPI_VERSION_MAJOR 1
#define VONDAPI_VERSION_MINOR 0
#define VONDAPI_VERSION_PATCH 0
#define VONDAPI_VERSION (VONDAPI_VERSION_MAJOR * 10000 + VONDAPI_VERSION_MINOR * 100 + VONDAPI_VERSION_PATCH)

/*
 * How the functions are bound.  On Windows (vondapi.dll) the exports and
 * the host's routines use WINAPI (__stdcall, the old module's FAR PASCAL)
 * on x86; x64 has one convention.  The DLL exports WEP, CompressData,
 * ExpandData, CompressFile, ExpandFile and Vond by name and by their old
 * ordinals 1 to 6, and VondVersion as ordinal 7.  The functions that
 * returned a 16-bit int (WEP, Vond) return VOND_INT: the host's 32-bit int
 * on Windows, the value sign-extended; int16_t on ELF, as libvondapi.so.1
 * always had it.
 */
#if defined(_WIN32)
#define VONDAPI_CALL __stdcall
#define VONDAPI_EXPORT
typedef int VOND_INT;
#else
#define VONDAPI_CALL
#if defined(__GNUC__)
#define VONDAPI_EXPORT __attribute__((visibility("default")))
#else
#define VONDAPI_EXPORT
#endif
typedef int16_t VOND_INT;
#endif

/*
 * Byte source of the host: returns the next byte 0..255, 0xFFFF (-1 read as
 * signed) at the end of the input, or another value of 0x8000..0xFFFE as an
 * error of the host's, which fails the run.  Values 0x0100..0x7FFF are outside
 * the contract and fail the run as corrupt input.
 */
typedef uint16_t (VONDAPI_CALL *INPUTPROC)(void);

/*
 * Byte sink of the host: receives one byte 0..255 and returns 0 to go on, or
 * any other value to stop the run as a failure.  It is not called again after
 * it has returned non-zero.
 */
typedef uint16_t (VONDAPI_CALL *OUTPUTPROC)(uint16_t c);

/* The old module's ordinals: the DLL's own; ELF binds by name only. */
enum {
    VONDAPI_ORD_WEP = 1,
    VONDAPI_ORD_COMPRESSDATA = 2,
    VONDAPI_ORD_EXPANDDATA = 3,
    VONDAPI_ORD_COMPRESSFILE = 4,
    VONDAPI_ORD_EXPANDFILE = 5,
    VONDAPI_ORD_VOND = 6,
    VONDAPI_ORD_VONDVERSION = 7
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
VONDAPI_EXPORT VOND_INT VONDAPI_CALL WEP(VOND_INT nSystemExit);

/*
 * Compresses the bytes that Get1 yields into the LZW code stream (minimum
 * code size 8, codes up to 12 bits, counted blocks) and hands it to Put1.
 * @return the length of the whole code stream as it reached Put1, or
 *         -1 on any failure (source error, sink stop, no memory, a source
 *         value above 255).  Bytes already given to Put1 stay delivered.
 */
VONDAPI_EXPORT int32_t VONDAPI_CALL CompressData(INPUTPROC Get1, OUTPUTPROC Put1);

/*
 * Expands a code stream read through Get1 and hands the bytes to Put1.  Reads
 * nothing past the stream's closing empty block.
 * @return the number of bytes given to Put1, or -1 on any failure (stream cut
 *         short or corrupt, bad code size, source error, sink stop, no memory).
 */
VONDAPI_EXPORT int32_t VONDAPI_CALL ExpandData(INPUTPROC Get1, OUTPUTPROC Put1);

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
VONDAPI_EXPORT int32_t VONDAPI_CALL CompressFile(const char* lpszInputFile, const char* lpszOutputFile);

/*
 * Expands the compressed file lpszInputFile into lpszOutputFile and gives the
 * output the input's DOS date and time.  Bytes after the code stream are
 * ignored.
 * @return the number of bytes written (0 or more); -1 when the input does not
 *         begin with VOND_SIG, the stream is cut short or corrupt, or a read
 *         or write fails; -2 and -3 as for CompressFile.
 */
VONDAPI_EXPORT int32_t VONDAPI_CALL ExpandFile(const char* lpszInputFile, const char* lpszOutputFile);

/* ------------------------------------------------------------ libraries */

/* Operation codes of Vond. */
#define VOND_ADD 0                  /* add and replace: lParam a list of file names */
#define VOND_EXTRACT 1              /* extract: lParam a list of member names */
#define VOND_DELETE 2               /* delete: lParam a list of member names */
#define VOND_TABLE_OF_CONTENTS 3    /* lParam a VOND_HGLOBAL*, or 0 */

/* Results of Vond (0 is success; codes 0 to 2 also give 0 when no name was
 * gathered, and any code of 4 or more gives 0 and does nothing). */
#define VOND_ERR_CANT_OPEN (-4)     /* add, delete, table: the library can be neither
                                       opened nor created; nothing was touched */
#define VOND_ERR_NOT_LIBRARY (-6)   /* add, delete, table: the file is not a library */
#define VOND_ERR_NO_MEMORY (-9)     /* table: no block, or more than 32767 members */
#define VOND_ERR_FATAL (-10)        /* add, delete: an error was counted; the library
                                       is byte for byte as it was */
#define VOND_EXTRACT_CANT_OPEN (-1)    /* extract: the library can't be opened */
#define VOND_EXTRACT_NOT_LIBRARY (-2)  /* extract: the file is not a library */
#define VOND_EXTRACT_FAILED (-3)       /* extract: a listed member could not be fully
                                          written; the others were */

/* A handle of a global-memory block (0 is never a block): on Windows the
 * system's own HGLOBAL. */
#if defined(_WIN32)
typedef void* VOND_HGLOBAL;
#else
typedef uint16_t VOND_HGLOBAL;
#endif

/*
 * One member header as it stands in a library and in the table-of-contents
 * block: 26 bytes, packed, multi-byte fields little-endian (the host's own
 * order on x86-64 and arm64).
 */
#pragma pack(push, 1)
typedef struct VOND_MEMBER_HEADER {
    char cPackType;         /* 'S' stored, 'L' compressed */
    int32_t dwPackedSize;   /* bytes of data in the library */
    int32_t dwSize;         /* the file's size */
    uint16_t usDate;        /* DOS date of the file */
    uint16_t usTime;        /* DOS time of the file */
    char szFileName[13];    /* lower-case 8.3 name, zero-ended (a damaged library
                               may lack the zero: read at most 13 bytes) */
} VOND_MEMBER_HEADER;
#pragma pack(pop)
typedef char vond_member_header_is_26_bytes[sizeof(VOND_MEMBER_HEADER) == 26 ? 1 : -1];

/*
 * The library manager.  szLibName names the library (relative to the
 * current directory); members are read from and written to the current
 * directory.  For codes 0 to 2, lParam points to an array of names ended by
 * a null pointer (an empty list is a lone null pointer):
 * - VOND_ADD: file names, DOS wildcard patterns ('*', '?', matched without
 *   regard to case) and "@file" response files of names, one a line.  Each
 *   file that names a member replaces it in place; the others are appended,
 *   the last named first.  A missing library is created (version 1.1).
 *   The new library is built beside the old one and renamed over it only
 *   when complete.  @return 0, VOND_ERR_CANT_OPEN, VOND_ERR_NOT_LIBRARY,
 *   VOND_ERR_FATAL (a file can't be read, a write failed, the old library is
 *   damaged).
 * - VOND_EXTRACT: members written under their names with their dates; an
 *   existing file is replaced.  @return 0, VOND_EXTRACT_CANT_OPEN,
 *   VOND_EXTRACT_NOT_LIBRARY, VOND_EXTRACT_FAILED.
 * - VOND_DELETE: the named members are left out.  Results as VOND_ADD.
 * Names of members are compared after lower-casing the names given.
 * - VOND_TABLE_OF_CONTENTS: @return the member count (0 or more),
 *   VOND_ERR_CANT_OPEN, VOND_ERR_NOT_LIBRARY or VOND_ERR_NO_MEMORY.  When
 *   lParam is not 0 it points to a VOND_HGLOBAL that receives the handle of
 *   a block of count x 26 bytes: the member headers in library order (an
 *   empty library gives a valid empty block), or 0 with VOND_ERR_NO_MEMORY.
 *   The block is unlocked and belongs to the caller: GlobalLock it to read
 *   it, GlobalUnlock, then GlobalFree it (on Windows the system's own calls).
 * lParam is pointer-sized.
 */
VONDAPI_EXPORT VOND_INT VONDAPI_CALL Vond(uint16_t wFunction, const char* szLibName, intptr_t lParam);

/* The library's version, VONDAPI_VERSION of the header it was built with. */
VONDAPI_EXPORT int32_t VONDAPI_CALL VondVersion(void);

/*
 * Compatibility: the prototypes a program ported from the old module
 * declares (with <windows.h>), which link against vondapi.dll unchanged:
 *
 *   typedef WORD (FAR PASCAL *INPUTPROC)(void);
 *   typedef WORD (FAR PASCAL *OUTPUTPROC)(WORD c);
 *   int  FAR PASCAL WEP(int nSystemExit);
 *   LONG FAR PASCAL CompressData(INPUTPROC Get1, OUTPUTPROC Put1);
 *   LONG FAR PASCAL ExpandData(INPUTPROC Get1, OUTPUTPROC Put1);
 *   LONG FAR PASCAL CompressFile(LPSTR lpszInputFile, LPSTR lpszOutputFile);
 *   LONG FAR PASCAL ExpandFile(LPSTR lpszInputFile, LPSTR lpszOutputFile);
 *   int  FAR PASCAL Vond(WORD wFunction, LPSTR szLibName, LPARAM lParam);
 *
 * with the table of contents' handle an HGLOBAL, freed with GlobalFree.  On
 * x86 LPARAM is the old LONG; a 64-bit port passes the pointer as LPARAM.
 */

#if !defined(_WIN32)
VONDAPI_EXPORT int16_t VOND(uint16_t wFunction, const char* szLibName, intptr_t lParam);

/* The address of the block (also for an empty one), or NULL for a handle that
 * names no block.  Locks nest. */
VONDAPI_EXPORT void* GlobalLock(VOND_HGLOBAL hMem);
/* Non-zero while the block stays locked. */
VONDAPI_EXPORT int16_t GlobalUnlock(VOND_HGLOBAL hMem);
/* Releases the block: 0 when freed, hMem when it named no block. */
VONDAPI_EXPORT VOND_HGLOBAL GlobalFree(VOND_HGLOBAL hMem);
/* The block's size in bytes, 0 for a handle that names no block. */
VONDAPI_EXPORT uint32_t GlobalSize(VOND_HGLOBAL hMem);

/* The same functions under the upper-case names that the old module also
 * exported them by (VOND, the alias of Vond, stands beside it above). */
VONDAPI_EXPORT int32_t COMPRESSDATA(INPUTPROC Get1, OUTPUTPROC Put1);
VONDAPI_EXPORT int32_t EXPANDDATA(INPUTPROC Get1, OUTPUTPROC Put1);
VONDAPI_EXPORT int32_t COMPRESSFILE(const char* lpszInputFile, const char* lpszOutputFile);
VONDAPI_EXPORT int32_t EXPANDFILE(const char* lpszInputFile, const char* lpszOutputFile);
#endif /* !_WIN32 */

#ifdef __cplusplus
}
#endif

#endif /* VONDAPI_H */
