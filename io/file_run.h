// The one run of compress or expand between two files, with its limits, and
// an outcome that names why it ended.  The file functions of the C
// interface, the tool's compress and expand and the Python module's file
// functions all run it; each only decides what the outcome means to its
// caller (a result, a message, an exception) and what becomes of the output.
#pragma once

#include <cstdint>

#include "io/bfile.h"
#include "io/lzfile.h"
#include "platform/file.h"

namespace vond {

enum class FileWay : uint8_t { kCompress, kExpand };

// The most bytes a file to be compressed may hold: its expanded size is a
// signed 32-bit count, so anything larger could never be expanded again.
inline constexpr int64_t kMaxFileInput = INT32_MAX;

struct FileLimits {
    int64_t max_input = kMaxFileInput;      // compressing: the most bytes the input may hold
    int32_t max_output = INT32_MAX;         // the most bytes the output may take
};

struct FileOutcome {
    FileCause cause = FileCause::kDone;
    int error = 0;          // kReadError, kWriteError: the errno value
    int64_t read = 0;       // the input's bytes taken, all of them when the run ended well
    int64_t written = 0;    // the bytes the output took
    int64_t trailing = 0;   // expanding: bytes after the code stream (kTrailing, or kChanged with them)
    bool output_full = false;   // kTooLarge: the output reached its limit (else the input passed its own)

    // The output holds everything the input stands for (kTrailing: bytes
    // after the code stream are ignored, as a reader always has).
    bool whole() const { return cause == FileCause::kDone || cause == FileCause::kTrailing; }
};

// The sentence that says why a run ended, for people: the system's text of
// a read or write error, ours for the rest ("corrupt compressed data").
const char* outcome_text(FileWay way, const FileOutcome& o);

// What run_file says of an input before it reads a byte: kTooLarge for a
// regular file larger than max_input when compressing, else kDone.  A caller
// asks before it makes an output, so that a refused input leaves nothing.
FileOutcome check_input(FileWay way, const platform::FileInfo* opened, const FileLimits& limits = {});

// Compresses or expands `in`, from where it stands to its end, into `out`
// from where it stands.  `opened` is what the input was when it was opened
// (null for a pipe, which has neither): a regular file larger than
// max_input is refused before a byte is read or written, and once read the
// file must still be what it was, with as many bytes as it said, else
// kChanged (a size of 0, as files of /proc report, says nothing).
// Expanding reads on past the code stream and counts what follows
// (kTrailing).  Bytes still buffered in `out` are the caller's: its
// flush or close tells whether they reached the file.
FileOutcome run_file(FileWay way, BFILE* in, const platform::FileInfo* opened, BFILE* out,
                     const FileLimits& limits = {});

// The same over two descriptors that the caller owns: records are made for
// both, and the output's last bytes written before it returns.
FileOutcome run_file(FileWay way, int in_fd, const platform::FileInfo* opened, int out_fd,
                     const FileLimits& limits = {});

// The file functions of the C interface (results as CompressFile and
// ExpandFile in include/vondapi.h): the input opened by name, the output
// created or emptied in place (never when it is the input's file), the run,
// and the output given the input's DOS date and time whatever the outcome.
int32_t compress_file(const char* input, const char* output);
int32_t expand_file(const char* input, const char* output);

// The same, with the step between the opens and the dating given: null for
// run_file with the format's limits.  A test puts what races a run there.
using FileRunner = FileOutcome (*)(FileWay way, BFILE* in, const platform::FileInfo* opened, BFILE* out,
                                   void* ctx);
int32_t file_operation(FileWay way, const char* input, const char* output, FileRunner runner = nullptr,
                       void* ctx = nullptr);

}  // namespace vond
