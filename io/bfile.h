// The buffered file: a disk file read or written one byte at a time through
// a buffer of kBFileBufSize bytes, one system read or write per buffer, and
// the operations on open records that copy, read and position runs of bytes.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/fd.h"
#include "platform/file.h"

namespace vond {

// No byte or result depends on the size.  Measured: writing into the page
// cache costs 3.6 times as much in 4 KiB writes as in 1 MiB writes, and
// ExpandFile runs some 3 to 5 per cent closer to the engine in memory with
// 1 MiB buffers than with 64 KiB ones.  A build may set another size
// (VOND_BFILE_BUF_SIZE): the fuzz build takes a small one, which its
// sanitizers' allocator hands out from its pools instead of mapping a
// megabyte for every record.  A record over a file of known length gets no
// more than the file needs (bdopen_known, bdopen_input), down to
// kBFileMinBufSize: a small file then costs a small allocation, which the
// heap hands out again for the next, instead of fresh pages.
#ifndef VOND_BFILE_BUF_SIZE
#define VOND_BFILE_BUF_SIZE (1024 * 1024)
#endif
inline constexpr int32_t kBFileBufSize = VOND_BFILE_BUF_SIZE;
inline constexpr int32_t kBFileMinBufSize = 4096;
static_assert(kBFileMinBufSize <= kBFileBufSize);
// A read after a seek asks for this much, and each read that follows on from
// the last asks for twice as much, up to kBFileBufSize: a walk that reads a
// header and seeks past a large member's data reads little more than the
// header, while a run of reads soon gets whole buffers.
inline constexpr int32_t kBFileFirstRefill = kBFileBufSize < 64 * 1024 ? kBFileBufSize : 64 * 1024;
inline constexpr int16_t kBRead = 0;
inline constexpr int16_t kBWrite = 1;

// One open file, in one direction.  Reading: the bytes bufr[bufr_ptr ..
// bytes) are next, and the input ends at the length recorded at open, or
// (to_end) where the file ends when it is read.
// Writing: bufr[0 .. max(bufr_ptr, high)) waits to be written, and the next
// byte goes to bufr_ptr (below high after a seek back among those bytes).
// Offsets and lengths are 64-bit so that files of 2 GiB and more read and
// write correctly.
struct BFILE {
    int handle = -1;        // the descriptor; a record exists only for an open file
    platform::Fd owned;     // holds handle unless it belongs to the caller of bdopen
    int64_t size = 0;       // reading: length at open; writing: bytes written out so far
    int64_t offset = 0;     // file position of bufr[0]
    int32_t bufr_ptr = 0;   // next byte to deliver (reading) or to fill (writing), 0..capacity
    int32_t bytes = 0;      // reading: bytes of bufr that belong to the input, 0..capacity
    int32_t high = 0;       // writing: where the bytes waiting ended at the last seek back among them (or 0)
    int32_t capacity = kBFileBufSize;   // the buffer's size, kBFileMinBufSize..kBFileBufSize
    int32_t refill = kBFileBufSize;     // reading: the size of the next read, up to capacity
    uint8_t* bufr = nullptr;            // capacity bytes, owned by the record
    int16_t mode = 0;       // kBRead or kBWrite
    int error = 0;          // the errno value of the first read or write that failed or fell short, else 0
    bool stream = false;    // reading a descriptor that can't seek: size is INT64_MAX until its end
    bool to_end = false;    // reading: on to where a read finds the end, whatever the recorded length
    bool ended = false;     // stream or to_end: a read met the end (until a seek)
    platform::FileInfo info;            // bopen: what the file was when opened
    // Reading: if set, the bytes the record has got past are added to it,
    // each once: those read, and those a seek forward skipped.  A walk that
    // skips what workers read, or reads a member again, counts each byte of
    // the file once.
    std::atomic<int64_t>* counted = nullptr;
    int64_t counted_to = -1;            // reading, counted: how far it was counted (-1: not yet)
    uint8_t* memory = nullptr;          // bmemopen: the caller's memory that takes the writes
    std::size_t memory_size = 0;        // bmemopen: its length
};

// Opens `filename` for reading (mode kBRead: an existing regular file, read
// to its end, which may lie past the length recorded at open (a file that
// grows, a file of /proc that reports 0); a FIFO, device or directory is
// refused without waiting) or for writing (mode
// kBWrite: created with mode 0666 less the umask, or emptied).  For writing,
// `apart_from` may name an open record whose file this one must not be: when
// the name leads to that same file (any spelling, a hard or symbolic link),
// the result is null and the file is neither emptied nor changed.
// @return the new record, or null: the file can't be opened or created, is
//         not a regular file (reading), is apart_from's file, mode is neither
//         0 nor 1, filename is null, or memory ran out.  Null leaves nothing
//         allocated or open.
BFILE* bopen(const char* filename, int16_t mode, const BFILE* apart_from = nullptr);

// A record over a descriptor that is already open, from the descriptor's
// current position on.  Reading (kBRead): it delivers the bytes from there to
// the file's length at this moment; a descriptor that can't seek (a pipe, a
// terminal) is read to its end instead.  Writing (kBWrite): it writes from there
// on, emptying nothing; a descriptor that can't seek (a pipe) writes as it
// stands.  bclose flushes and frees the record but leaves the descriptor open:
// it belongs to the caller.
// @return the new record, or null: fd is negative, mode is neither 0 nor 1,
//         the length can't be had (reading), or memory ran out.
BFILE* bdopen(int fd, int16_t mode);

// A record that reads an input from the descriptor's position to its end,
// wherever that turns out to be: the bytes a file gains while it is read
// are delivered, and a file that reports a length of 0 is read whole.
// `length`, when known (0 or more), is the length recorded for
// bfilelength; else the descriptor is asked.  A caller that also knows the
// descriptor's `position` (it just opened the file) spares the system those
// questions, and the buffer is then sized to the length, as bdopen_known's.
// @return the new record, or null as bdopen.
BFILE* bdopen_input(int fd, int64_t length = -1, int64_t position = -1);
// A record for writing into the caller's memory [dst, dst + n) instead of a
// file: what would be written to a file lands there, byte for byte, from
// dst on.  A write that would pass the end fails whole (error EFBIG), so no
// byte lands beyond it; the memory belongs to the caller.  No seeking.
// @return the new record, or null when memory ran out.
BFILE* bmemopen(uint8_t* dst, std::size_t n);
// As bdopen, for a descriptor whose place and length the caller knows (it
// just opened, created or positioned it), so that nothing is asked of the
// system: the descriptor stands at `position`; reading delivers the bytes
// from there to `length`; writing expects about `length` bytes in all.  The
// buffer is no larger than those bytes need.
// @return the new record, or null: fd is negative, mode is neither 0 nor 1,
//         or memory ran out.
BFILE* bdopen_known(int fd, int16_t mode, int64_t position, int64_t length);

uint16_t bgetc_slow(BFILE* fp);
void bputc_slow(BFILE* fp, uint8_t ch);

// @return the next byte 0..255, or 0xFFFF at the end of the input, for a null
//         record, and once a read failed or (a record that ends at its
//         recorded length) the file turned out shorter than that length:
//         berror then tells it apart from the end.
inline uint16_t bgetc(BFILE* fp) {
    if (fp && fp->bufr_ptr < fp->bytes) return fp->bufr[fp->bufr_ptr++];
    return bgetc_slow(fp);                  // refill, end of input, null record
}

// Run access for readers that take bytes many at a time: bpending() bytes
// from bnext() on are what the next bgetc calls deliver without touching the
// file; bconsume(n) takes n of them as n bgetc calls would.
inline const uint8_t* bnext(const BFILE* fp) { return fp->bufr + fp->bufr_ptr; }
inline std::size_t bpending(const BFILE* fp) {
    return fp->mode == kBRead ? static_cast<std::size_t>(fp->bytes - fp->bufr_ptr) : 0;
}
inline void bconsume(BFILE* fp, std::size_t n) { fp->bufr_ptr += static_cast<int32_t>(n); }

// Stores one byte; a full buffer goes to the file when the next byte comes.
// A record open for reading refuses the byte and sets its error.
// @return ch read as a signed 8-bit value (-128..127), or -1 for a null
//         record.  A failed write is not told here: it sets the record's
//         error (berror), and bclose reports it.
inline int16_t bputc(BFILE* fp, uint8_t ch) {
    if (!fp) return -1;
    if (fp->bufr_ptr < fp->capacity && fp->mode == kBWrite) {
        fp->bufr[fp->bufr_ptr++] = ch;
    } else {
        bputc_slow(fp, ch);
    }
    return static_cast<int8_t>(ch);
}

// Stores n bytes as n bputc calls would, the same writes at the same points,
// with one copy per buffer's worth.  No-op for a null record.
void bwrite(BFILE* fp, const uint8_t* p, std::size_t n);

// Writes what is pending (writing; a record open for reading is left as it
// is).  @return berror(fp) afterwards: 0, or why a write failed.
int bflush(BFILE* fp);

// Writes what is pending (writing), closes the file (not a bdopen record's
// descriptor) and frees the record.
// @return 0; -1 for a null record, when a read or write of the record
//         failed at any time (berror), or when the close failed.
int16_t bclose(BFILE* fp);

// @return 0, or the errno value of the first read or write of the record
//         that failed or fell short (EIO for a file that turned out shorter
//         than its recorded length; EBADF for a null record).
inline int berror(const BFILE* fp) { return fp ? fp->error : EBADF; }

// The file's last-modified time as DOS words (0x0021/0x0000 when the system
// can't tell).  @return 0, or -1 when it couldn't.
int16_t bgetftime(BFILE* fp, uint16_t* pwDate, uint16_t* pwTime);

// Sets the file's last-modified time to the DOS words.  Pending bytes of a
// record open for writing go out first, so that no later write moves the
// time again.  @return 0, or -1 when the system refused.
int16_t bsetftime(BFILE* fp, uint16_t wDate, uint16_t wTime);

// @return reading: the length recorded at open; writing: the bytes put so
//         far, the length the file has after bclose; -1 for a null record.
int64_t bfilelength(const BFILE* fp);

// Writes what is pending (writing) or drops the read-ahead (reading), then
// moves the file position: mode 0 from the start, 1 from the position of the
// descriptor (for reading, the end of the bytes read ahead), 2 from the end.
// Writing, a position from the start among the bytes still waiting in the
// buffer is reached there, with nothing written: a header put back over its
// place holder costs no system call, and the bytes reach the file together.
// @return the new position; -1 for a null record, a bad mode, a failed seek
//         or a failed write of the pending bytes.
int64_t bseek(BFILE* fp, int64_t offset, int16_t mode);

// As bseek(fp, pos, 0), but for a record open for reading a position among
// the bytes read ahead is reached inside the buffer, with no system call,
// and one within the next read's reach by reading on, so that a walk that
// reads a header and moves on past what it skips reads the file once, front
// to back, in reads that keep growing.  Only for a record that alone moves its descriptor: the
// next refill reads from where the descriptor stands.
int64_t bseek_ahead(BFILE* fp, int64_t pos);

// The file position of the next byte to deliver (reading) or to put (writing).
inline int64_t btell(const BFILE* fp) { return fp->offset + fp->bufr_ptr; }

// Reads up to n bytes.  @return the bytes read: fewer only at the end of the
// input or after a failed read (berror tells which).
std::size_t bread(BFILE* in, uint8_t* dst, std::size_t n);

// Copies up to n bytes from `in` to `out` (a negative n copies nothing).
// @return the bytes copied: fewer only when `in` ended or failed.  A failed
//         write of `out` is its record's error (berror), not a shorter count.
int64_t bcopy(BFILE* in, BFILE* out, int64_t n);

// As bclose, but tells why.  @return 0, or the negative code (-errno) of the
// first read or write of the record that failed or fell short, or of the
// close; -EBADF for a null record.
int bclose_error(BFILE* fp);

// Closes a record on every way out; close() tells what bclose_error does.
class OpenFile {
public:
    explicit OpenFile(BFILE* fp) : fp_(fp) {}
    ~OpenFile() { if (fp_) bclose(fp_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    BFILE* get() const { return fp_; }
    explicit operator bool() const { return fp_ != nullptr; }
    int close() {
        const int rc = bclose_error(fp_);
        fp_ = nullptr;
        return rc;
    }

private:
    BFILE* fp_;
};

}  // namespace vond
