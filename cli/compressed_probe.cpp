// One expansion of a compressed file, counted and thrown away.
#include "cli/compressed_probe.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>

#include "io/file_run.h"
#include "platform/file.h"

namespace vond::cli {

// Runs the file through run_file into the null sink and turns the outcome into one of three
// results: a negative code in error, corrupt with its reason, or the sizes.
CompressedProbe probe_compressed(const std::string& path) {
    CompressedProbe p;
    platform::FileInfo info;
    platform::Fd in_fd(platform::open_regular(AT_FDCWD, path.c_str(), O_RDONLY, &info));
    platform::Fd null_fd(platform::open_null_sink());
    // A failed open leaves its negative code in the Fd; when both fail, the input's code is the
    // one kept.
    if (!in_fd || !null_fd) {
        p.error = !in_fd ? in_fd.get() : null_fd.get();
        return p;
    }
    p.stamp = platform::dos_stamp_of(info);
    const FileOutcome o = run_file(FileWay::kExpand, in_fd.get(), &info, null_fd.get());
    switch (o.cause) {
        case FileCause::kDone:
        case FileCause::kTrailing: break;
        case FileCause::kReadError:
        case FileCause::kWriteError: p.error = -o.error; return p;
        case FileCause::kNoMemory: p.error = -ENOMEM; return p;
        case FileCause::kChanged: p.error = platform::kErrChangedWhileRead; return p;
        case FileCause::kNoSignature:
        case FileCause::kCorrupt:
        case FileCause::kTooLarge:
            // error stays 0 here and so do the sizes, so a caller has to look at corrupt as well
            // as error before it uses them.
            p.corrupt = true;
            p.why = outcome_text(FileWay::kExpand, o);
            return p;
    }
    p.size = static_cast<int32_t>(o.written);
    p.length = o.read;
    p.trailing = o.trailing;
    return p;
}

}  // namespace vond::cli
