// Path splitting, joining and link resolution.
#include "platform/path.h"

#include <cerrno>

#include "platform/backend.h"
#include "platform/file.h"

namespace vond::platform {

PathParts split_path(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string_view::npos) return {".", std::string(path)};
    // Runs of separators are not collapsed: "a//b" gives dir "a/" and base "b". dir never comes
    // out empty, which join_path would turn into the root.
    return {cut == 0 ? std::string("/") : std::string(path.substr(0, cut)), std::string(path.substr(cut + 1))};
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path.append(dir);
    if (path.empty() || path.back() != '/') path += '/';
    path.append(name);
    return path;
}

int resolve_links(int dir_fd, const std::string& path, std::string& target) {
    std::string at = path;
    // 41 looks let 40 links be followed; links that lead in a circle end here too.
    for (int hops = 0; hops <= 40; ++hops) {
        FileInfo info;
        if (const int rc = file_info_at(dir_fd, at.c_str(), false, info); rc < 0) return rc;
        // A missing name is no link either, so a dangling link's target ends the walk with 0.
        if (info.kind != FileKind::kSymlink) {
            target = std::move(at);
            return 0;
        }
        // For "a/l" leading to "../b" the next name is "a/../b", left for the system to resolve.
        std::string text;
        if (const int rc = backend::read_link(dir_fd, at.c_str(), text); rc < 0) return rc;
        // A relative link is read from the directory that holds it.
        at = text.front() == '/' ? text : join_path(split_path(at).dir, text);
    }
    return -ELOOP;
}

}  // namespace vond::platform
