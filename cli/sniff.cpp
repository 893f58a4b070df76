// Reads the first bytes of a file and asks the formats what they are.
#include "cli/sniff.h"

#include <fcntl.h>

#include <cstring>

#include "include/vondapi.h"
#include "library/vond.h"
#include "platform/file.h"

namespace vond::cli {

Sniffed sniff(const std::string& path) {
    platform::Fd fd(platform::open_regular(AT_FDCWD, path.c_str(), O_RDONLY));
    if (!fd) return {Kind::kUnreadable, fd.get()};
    uint8_t head[kLibHeaderSize];
    const int64_t got = platform::read_full(fd.get(), head, sizeof head);
    if (got < 0) return {Kind::kUnreadable, static_cast<int>(got)};
    if (got >= VOND_SIG_LEN && std::memcmp(head, VOND_SIG, VOND_SIG_LEN) == 0) return {Kind::kCompressed};
    if (got == kLibHeaderSize && lib_signature_ok(decode_lib_header(head))) return {Kind::kLibrary};
    return {Kind::kOther};
}

}  // namespace vond::cli
