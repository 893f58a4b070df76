// The file run and the file functions over it.
#include "io/file_run.h"

#include <cerrno>

#include "include/vondapi.h"

namespace vond {

namespace {

// Takes what is left of the input, without copying it.  @return its bytes.
int64_t skip_rest(BFILE* in) {
    int64_t n = 0;
    for (;;) {
        if (const std::size_t k = bpending(in); k > 0) {
            bconsume(in, k);
            n += static_cast<int64_t>(k);
        } else if (bgetc(in) == 0xFFFF) {
            return n;
        } else {
            ++n;
        }
    }
}

}  // namespace

const char* outcome_text(FileWay way, const FileOutcome& o) {
    switch (o.cause) {
        case FileCause::kDone: return "done";
        case FileCause::kReadError:
        case FileCause::kWriteError: return platform::error_text(-o.error);
        case FileCause::kNoMemory: return platform::error_text(-ENOMEM);
        case FileCause::kNoSignature: return "not a compressed file";
        case FileCause::kCorrupt: return "corrupt compressed data";
        case FileCause::kTrailing: return "bytes after the end of the compressed data, ignored";
        case FileCause::kChanged: return platform::error_text(platform::kErrChangedWhileRead);
        case FileCause::kTooLarge: break;
    }
    if (!o.output_full) return "larger than a compressed file can hold (2 GiB)";
    return way == FileWay::kExpand ? "expands to 2 GiB or more, the format's limit"
                                   : "compressed data would reach 2 GiB, the format's limit";
}

FileOutcome check_input(FileWay way, const platform::FileInfo* opened, const FileLimits& limits) {
    FileOutcome o;
    // What it would compress to could never be expanded again.  A file that
    // grows past the limit as it is read is stopped there by the run.
    if (way == FileWay::kCompress && opened && opened->kind == platform::FileKind::kRegular &&
        opened->size > limits.max_input)
        o.cause = FileCause::kTooLarge;
    return o;
}

FileOutcome run_file(FileWay way, BFILE* in, const platform::FileInfo* opened, BFILE* out,
                     const FileLimits& limits) {
    FileOutcome o = check_input(way, opened, limits);
    if (o.cause != FileCause::kDone) return o;
    const bool regular = opened && opened->kind == platform::FileKind::kRegular;
    const int64_t start = in ? btell(in) : 0;
    const RunEnd end = way == FileWay::kCompress ? lz_compress_run(in, out, limits.max_output, limits.max_input)
                                                 : lz_expand_run(in, INT64_MAX, out, limits.max_output);
    o.cause = end.cause;
    o.written = end.written;
    o.output_full = end.output_full;
    if (o.cause == FileCause::kDone && way == FileWay::kExpand) {
        o.trailing = skip_rest(in);
        if (berror(in)) o.cause = FileCause::kReadError;
        else if (o.trailing > 0) o.cause = FileCause::kTrailing;
    }
    if (in) o.read = btell(in) - start;
    // Read to its end, the file must be what it was when it was opened:
    // else the output is no copy of any state of it.
    if (regular && o.whole()) {
        platform::FileInfo after;
        if (const int rc = platform::file_info(in->handle, after); rc < 0) {
            o.cause = FileCause::kReadError;
            o.error = -rc;
        } else if (platform::changed_while_read(*opened, after, btell(in))) {
            o.cause = FileCause::kChanged;
        }
    }
    if (o.cause == FileCause::kReadError && !o.error) o.error = berror(in) ? berror(in) : EIO;
    if (o.cause == FileCause::kWriteError) o.error = berror(out);
    return o;
}

FileOutcome run_file(FileWay way, int in_fd, const platform::FileInfo* opened, int out_fd,
                     const FileLimits& limits) {
    OpenFile in(bdopen_input(in_fd, opened ? opened->size : -1));
    OpenFile out(bdopen(out_fd, kBWrite));
    if (!in || !out) return {FileCause::kNoMemory};
    FileOutcome o = run_file(way, in.get(), opened, out.get(), limits);
    // The last bytes matter only to an output that is to be kept.
    if (const int rc = out.close(); rc < 0 && (o.whole() || o.cause == FileCause::kChanged)) {
        o.cause = FileCause::kWriteError;
        o.error = -rc;
    }
    return o;
}

// The output is opened after the input and never emptied when it is the
// input's file.  The stamp goes on the very handle the output was written
// through, after the run's last write (bsetftime flushes first): a rename or
// a link put at the output's name meanwhile can't make it date another file.
// Only a regular file is dated; a stamp that can't be set leaves the result
// as the run made it.
int32_t file_operation(FileWay way, const char* input, const char* output, FileRunner runner, void* ctx) {
    OpenFile in(bopen(input, kBRead));
    if (!in) return VOND_CANT_OPEN_INPUT;
    OpenFile out(bopen(output, kBWrite, in.get()));
    if (!out) return VOND_CANT_CREATE_OUTPUT;

    // Bytes after the code stream are ignored, as they always were.
    const platform::FileInfo& opened = in.get()->info;
    const FileOutcome o = runner ? runner(way, in.get(), &opened, out.get(), ctx) : run_file(way, in.get(), &opened, out.get());
    int32_t result = o.whole() ? static_cast<int32_t>(o.written) : VOND_FAILED;

    uint16_t wDate = 0, wTime = 0;
    platform::FileInfo out_info;
    if (bgetftime(in.get(), &wDate, &wTime) == 0 && platform::file_info(out.get()->handle, out_info) == 0 &&
        out_info.kind == platform::FileKind::kRegular)
        bsetftime(out.get(), wDate, wTime);
    if (in.close() != 0) result = VOND_FAILED;      // a read failed or fell short
    if (out.close() != 0) result = VOND_FAILED;     // the last bytes didn't reach the disk
    return result;
}

int32_t compress_file(const char* input, const char* output) {
    return file_operation(FileWay::kCompress, input, output);
}

int32_t expand_file(const char* input, const char* output) {
    return file_operation(FileWay::kExpand, input, output);
}

}  // namespace vond
