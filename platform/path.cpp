// Path splitting, joining and link resolution.
#include "platform/path.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>

#include "platform/file.h"
#include "platform/sys.h"

namespace vond::platform {

PathParts split_path(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string_view::npos) return {".", std::string(path)};
    // A cut at 0 keeps the "/", since an empty dir would lose the root. "a//b" cuts at 2 and gives
    // "a/" and "b".
    return {cut == 0 ? std::string("/") : std::string(path.substr(0, cut)), std::string(path.substr(cut + 1))};
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path.append(dir);
    // An empty dir gives "/name", an absolute path, so the current directory has to come in as
    // ".".
    if (path.empty() || path.back() != '/') path += '/';
    path.append(name);
    return path;
}

int resolve_links(int dir_fd, const std::string& path, std::string& target) {
    std::string at = path;
    // Passes 0 to 39 follow up to 40 links and pass 40 accepts the name they lead to; a 41st link
    // ends in -ELOOP.
    for (int hops = 0; hops <= 40; ++hops) {
        FileInfo info;
        if (const int rc = file_info_at(dir_fd, at.c_str(), false, info); rc < 0) return rc;
        if (info.kind != FileKind::kSymlink) {
            target = std::move(at);
            return 0;
        }
        char link[PATH_MAX];
        const ssize_t n = sys::readlinkat(dir_fd, at.c_str(), link, sizeof link);
        if (n < 0) return static_cast<int>(n);
        // readlinkat cuts a long text without an error, so a full buffer may hold only part of it.
        if (static_cast<std::size_t>(n) == sizeof link) return -ENAMETOOLONG;
        const std::string_view text(link, static_cast<std::size_t>(n));
        // A relative link is read from the directory that holds it.
        at = text.front() == '/' ? std::string(text) : join_path(split_path(at).dir, text);
    }
    return -ELOOP;
}

}  // namespace vond::platform
