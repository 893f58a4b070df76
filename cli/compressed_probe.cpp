// One expansion of a compressed file, counted and thrown away.
#include "cli/compressed_probe.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>

#include "io/bfile.h"
#include "io/lzfile.h"
#include "platform/file.h"

namespace vond::cli {

CompressedProbe probe_compressed(const std::string& path) {
    CompressedProbe p;
    platform::FileInfo info;
    platform::Fd in_fd(platform::open_regular(AT_FDCWD, path.c_str(), O_RDONLY, &info));
    platform::Fd null_fd(platform::open_null_sink());
    if (!in_fd || !null_fd) {
        p.error = !in_fd ? in_fd.get() : null_fd.get();
        return p;
    }
    p.stamp = platform::dos_stamp_of(info);
    OpenFile in(bdopen(in_fd.get(), kBRead));
    OpenFile out(bdopen(null_fd.get(), kBWrite));
    if (!in || !out) {
        p.error = -ENOMEM;
        return p;
    }
    const int32_t size = lz_expand_stream(in.get(), INT64_MAX, out.get());
    if (size < 0) {
        if (berror(in.get())) p.error = -berror(in.get());
        else p.corrupt = true;
        return p;
    }
    p.size = size;
    p.length = bfilelength(in.get());
    p.trailing = p.length - btell(in.get());
    return p;
}

}  // namespace vond::cli
