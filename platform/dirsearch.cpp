// DOS names, DOS matching and the wildcard search over the backend's
// directory scan.
#include "platform/dirsearch.h"

#include <algorithm>
#include <cstring>

#include "platform/backend.h"

namespace vond::platform {

namespace {

// Finds the directory entries that a DOS wildcard pattern matches. The backend's scan offers names
// to a first callback, which drops hidden ones and applies the pattern, and hands the accepted
// regular files to a second, which splits them by `fits` into two lists. Both lists are sorted
// before they are returned. Case folding covers ASCII letters only, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = lower(c);
    return r;
}

// Iterative glob with one backtrack point: linear in name length for each
// star, so a hostile pattern can't make it exponential.
bool glob(const char* p, const char* pe, const char* n, const char* ne) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (n != ne) {
        if (p != pe && (*p == '?' || (*p != '*' && lower(*p) == lower(*n)))) {
            ++p;
            ++n;
        } else if (p != pe && *p == '*') {
            star = p++;
            resume = n;
        } else if (star) {
            // The last star takes one more character and matching restarts after it: "*ab" against
            // "aab" fails at the second 'a', resumes at index 1 and matches.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p != pe && *p == '*') ++p;
    return p == pe;
}

}  // namespace

bool is_dos_name(const char* name) {
    if (!name) return false;
    const std::size_t len = std::strlen(name);
    if (len == 0 || len > 12) return false;
    std::size_t dot = len, dots = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
        if (c == '.') {
            dot = i;
            ++dots;
        }
    }
    if (dots > 1) return false;
    if (dots == 0) return len <= 8;
    // "README.TXT" has length 10 and its dot at 6, so base is 6 and ext 3; "A." has ext 0 and is
    // refused.
    const std::size_t base = dot, ext = len - dot - 1;
    return base >= 1 && base <= 8 && ext >= 1 && ext <= 3;
}

bool has_wildcards(const char* text) {
    return text && std::strpbrk(text, "*?") != nullptr;
}

bool dos_match(const char* pattern, const char* name) {
    if (!pattern || !name) return false;
    const std::size_t pl = std::strlen(pattern), nl = std::strlen(name);
    if (glob(pattern, pattern + pl, name, name + nl)) return true;
    // As in DOS, "x.*" also matches a name with no extension at all.
    return pl >= 2 && pattern[pl - 2] == '.' && pattern[pl - 1] == '*' &&
           std::strchr(name, '.') == nullptr && glob(pattern, pattern + pl - 2, name, name + nl);
}

DirSearch dir_search(int dir_fd, const std::string& dir, const char* pattern,
                     const std::function<bool(const char*)>& fits, const MatchForm& form) {
    std::vector<std::pair<std::string, std::string>> hits, misfits;  // lower-cased key, name
    std::string as;
    const int error = backend::scan_directory(
        dir_fd, dir,
        [&](const char* name) {
            // The text in `as` serves the pattern only: `fits` and the results get the name as it
            // was read.
            return name[0] != '.' && dos_match(pattern, form && form(name, as) ? as.c_str() : name);
        },
        [&](const char* name) { (fits(name) ? hits : misfits).emplace_back(lowered(name), name); });
    DirSearch found;
    found.error = error;
    // Pairs compare by key, then by name, so "A.TXT" and "a.txt", which share a key, come out in a
    // fixed order.
    std::sort(hits.begin(), hits.end());
    std::sort(misfits.begin(), misfits.end());
    for (auto& h : hits) found.names.push_back(std::move(h.second));
    for (auto& h : misfits) found.skipped.push_back(std::move(h.second));
    return found;
}

}  // namespace vond::platform
