// Large inputs from small ones: a recipe is a run of chunks, each three
// bytes of repetitions (little-endian, 0 taken as 1), a length byte and that
// many bytes, which stand that many times in a row in the result.  So an
// input of a few bytes stands for megabytes of zeros around a pattern, and
// mutation works on the pattern, not on the megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vond::fuzz {

// Past the decoder's 1 MiB buffer and the 64 KiB it keeps when it moves,
// and no further: each input costs its size in every run.
inline constexpr std::size_t kRecipeCap = 3u << 19;

inline std::vector<uint8_t> expand_recipe(const uint8_t* p, std::size_t n, std::size_t cap = kRecipeCap) {
    std::vector<uint8_t> out;
    std::size_t i = 0;
    while (i + 4 <= n && out.size() < cap) {
        std::size_t times = p[i] | std::size_t{p[i + 1]} << 8 | std::size_t{p[i + 2]} << 16;
        const std::size_t len = p[i + 3];
        i += 4;
        const std::size_t have = len < n - i ? len : n - i;
        if (times == 0) times = 1;
        for (std::size_t t = 0; t < times && out.size() < cap && have > 0; ++t)
            out.insert(out.end(), p + i, p + i + have);
        i += have;
    }
    if (out.size() > cap) out.resize(cap);
    return out;
}

// A chunk of a recipe: `bytes` (at most 255) `times` times.
inline void recipe_chunk(std::vector<uint8_t>& recipe, const std::vector<uint8_t>& bytes, std::size_t times) {
    recipe.push_back(static_cast<uint8_t>(times));
    recipe.push_back(static_cast<uint8_t>(times >> 8));
    recipe.push_back(static_cast<uint8_t>(times >> 16));
    recipe.push_back(static_cast<uint8_t>(bytes.size()));
    recipe.insert(recipe.end(), bytes.begin(), bytes.end());
}

}  // namespace vond::fuzz
