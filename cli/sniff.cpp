// Reads the first bytes of a file and asks the formats what they are.
#include "cli/sniff.h"

#include <cerrno>
#include <cstring>

#include "include/vondapi.h"
#include "library/vond.h"
#include "platform/file.h"

namespace vond::cli {

Sniffed sniff(const std::string& path) {
    const int fd = platform::file_open_read(path.c_str());
    if (fd == platform::kOpenNotRegular) return {Kind::kUnreadable, 0};
    if (fd < 0) return {Kind::kUnreadable, errno};
    uint8_t head[kLibHeaderSize];
    const int64_t got = platform::file_read(fd, head, sizeof head);
    const int read_errno = errno;
    platform::file_close(fd);
    if (got < 0) return {Kind::kUnreadable, read_errno};
    if (got >= VOND_SIG_LEN && std::memcmp(head, VOND_SIG, VOND_SIG_LEN) == 0) return {Kind::kCompressed};
    if (got == kLibHeaderSize && lib_signature_ok(decode_lib_header(head))) return {Kind::kLibrary};
    return {Kind::kOther};
}

}  // namespace vond::cli
